// What the output library's files share. Its Lua functions (plain text,
// declarations and comments, folding and indentation, dialogs: a file each)
// are declared from the library's list in library_tables.h.
#pragma once

#include "library_tables.h"
#include "lua_api.h"

// Functions that print their last argument read stack index -1, which in a
// call without arguments lies below the call's own frame. Such a call is
// reported as a missing argument 1 instead.
void CheckTopString(lua_State* L);
// The display column of the caret, a tab advancing to the next tab stop.
intptr_t CaretColumn();
// AppendSpaces for a gap measured in 64 bits: a gap beyond AppendSpaces'
// range must not wrap into it.
void AppendGap(lua_Integer gap);
