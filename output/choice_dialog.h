// The user-choice dialog that Choice opens: a prompt over a list of the
// accepted values (strings and numbers) of the table at stack position 2.
#pragma once

#include "lua_api.h"

// Set by Choice for the dialog, kept until the next call.
extern const char* ChoicePrompt;
extern lua_Integer ChoicePreselect;
