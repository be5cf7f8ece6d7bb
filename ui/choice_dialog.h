// The user-choice dialog that Choice opens: a prompt over a list of the
// accepted values (strings and numbers) of the table at stack position 2.
#pragma once

#include "lua_api.h"

// Set by Choice for the dialog, kept until the next call.
extern const char* ChoicePrompt;
extern lua_Integer ChoicePreselect;

// Runs the dialog on the calling thread, owned by the progress box. Returns
// the chosen position among the accepted values (from 0), or -1 when the
// user cancels, nothing is selected or the dialog cannot be shown.
int RunChoiceDialog(lua_State* L);
