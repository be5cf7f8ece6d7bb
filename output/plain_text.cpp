// The plainest output functions: colours, quoted strings, punctuation,
// numbers, line breaks, alignment and the address bar.
#include "listing_styles.h"
#include "output_functions.h"
#include "primitives.h"
#include "scintilla.h"
#include "viewer_calls.h"


intptr_t CaretColumn() { return SciCall(SCI_GETCOLUMN, (uintptr_t)SciCall(SCI_GETCURRENTPOS)); }

void CheckTopString(lua_State* L) {
    if (lua_type(L, 1) == LUA_TNONE) luaL_checklstring(L, 1, NULL);
}

void AppendGap(lua_Integer gap) {
    if (gap > 0) AppendSpaces(gap > 255 ? 256 : (int)gap);
}

// Only the colours change: the mask makes the viewer ignore font and size.
int LuaSetStyleColors(lua_State* L) {
    StyleRecord& record = TheViewRequest.styleAttrs;
    record.style = (uint32_t)luaL_checkinteger(L, 1);
    record.mask = STYLE_MASK_COLOURS;
    record.fore = luaL_checkuint32(L, 2);
    record.back = luaL_optuint32(L, 3, 0xFFFFFF);
    CallViewer(VIEW_SET_STYLE_ATTRS);
    return 0;
}

int LuaPrintDoubleQuotedString(lua_State* L) {
    CheckTopString(L);
    PrintTopQuoted(L, "\"");
    return 0;
}

int LuaPrintSingleQuotedString(lua_State* L) {
    CheckTopString(L);
    PrintTopQuoted(L, "'");
    return 0;
}

int LuaPrintPunctuation(lua_State* L) {
    CheckTopString(L);
    PrintTopString(L, STYLE_PUNCTUATION);
    return 0;
}

int LuaPrintNumber(lua_State* L) {
    CheckTopString(L);
    PrintTopString(L, STYLE_NUMBER);
    return 0;
}

int LuaCrLf(lua_State*) {
    ViewAppend("\r\n");
    return 0;
}

// Deleting to the line start and then one character back removes the line
// break in front of the caret's line; a CR LF pair goes as one.
int LuaUnCrLf(lua_State*) {
    SciCall(SCI_DELLINELEFT);
    SciCall(SCI_DELETEBACK);
    return 0;
}

int LuaAlignToColumn(lua_State* L) {
    if (lua_type(L, 1) == LUA_TNONE) luaL_checkinteger(L, 1);
    lua_Integer column = luaL_checkinteger(L, -1);
    intptr_t current = CaretColumn();
    if (column > current) AppendGap(column - current);
    return 0;
}

// There is no way back: the address bar stays hidden for this window.
int LuaHideAddressBar(lua_State*) {
    SciCall(SCI_SETMARGINWIDTHN, VIEW_ADDRESS_BAR, 0);
    return 0;
}
