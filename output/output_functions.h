// The Lua functions of the output library, one file per kind of work, gathered
// into OutputLibrary in output_library.cpp.
#pragma once

#include "lua_api.h"

// Plain text: plain_text.cpp
int LuaSetStyleColors(lua_State* L);
int LuaPrintDoubleQuotedString(lua_State* L);
int LuaPrintSingleQuotedString(lua_State* L);
int LuaPrintPunctuation(lua_State* L);
int LuaPrintNumber(lua_State* L);
int LuaCrLf(lua_State* L);
int LuaUnCrLf(lua_State* L);
int LuaAlignToColumn(lua_State* L);
int LuaHideAddressBar(lua_State* L);

// Declarations and comments: declarations.cpp
int LuaBlockComment(lua_State* L);
int LuaPrintSLCommentNA(lua_State* L);
int LuaPrintSLComment(lua_State* L);
int LuaPrintWarningComment(lua_State* L);
int LuaPrintMLComment(lua_State* L);
int LuaPrintType(lua_State* L);
int LuaPrintName(lua_State* L);

// Folding and indentation: folding.cpp
int LuaStartFolding(lua_State* L);
int LuaEndFolding(lua_State* L);
int LuaHideFoldings(lua_State* L);
int LuaIncIndent(lua_State* L);
int LuaDecIndent(lua_State* L);

// Dialogs: script_dialogs.cpp
int LuaWarningBox(lua_State* L);
int LuaErrorBox(lua_State* L);
int LuaYesNoBox(lua_State* L);
int LuaChoice(lua_State* L);

// Helpers shared by the files above.
// Functions that print their last argument read stack index -1, which in a
// call without arguments lies below the call's own frame. Such a call is
// reported as a missing argument 1 instead.
void CheckTopString(lua_State* L);
// The display column of the caret, a tab advancing to the next tab stop.
intptr_t CaretColumn();
// AppendSpaces for a gap measured in 64 bits: a gap beyond AppendSpaces'
// range must not wrap into it.
void AppendGap(lua_Integer gap);
