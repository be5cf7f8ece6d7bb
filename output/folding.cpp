// Folding and indentation: the viewer does the work; here its fold results
// become Lua errors.
#include "output_functions.h"
#include "viewer_calls.h"

// Each function names only the results it can cause; anything else is the
// viewer's own fault.
static const char* FoldErrorText(int32_t result, bool start) {
    switch (result) {
    case GLYPHON_ERR_FOLDINGOVERFLOW: return start ? "GLYPHON_ERR_FOLDINGOVERFLOW" : "Internal error";
    case GLYPHON_ERR_FOLDINGUNDERFLOW: return start ? "Internal error" : "GLYPHON_ERR_FOLDINGUNDERFLOW";
    case GLYPHON_ERR_BADFOLDINGSEQUENCE: return start ? "Internal error" : "GLYPHON_ERR_BADFOLDINGSEQUENCE";
    case GLYPHON_ERR_SINGLELINEFOLDING: return start ? "Internal error" : "GLYPHON_ERR_SINGLELINEFOLDING";
    case GLYPHON_ERR_DUPLICATEFOLDING: return start ? "Internal error" : "GLYPHON_ERR_DUPLICATEFOLDING";
    default: return "Internal error";
    }
}

// Both functions report under StartFolding's name: templates match on it.
static int CheckFoldResult(lua_State* L, int32_t result, bool start) {
    if (result != 0) return luaL_error(L, "StartFolding() failed: %s", FoldErrorText(result, start));
    return 0;
}

int LuaStartFolding(lua_State* L) {
    int32_t result = CallViewer(VIEW_FOLD_START);
    if (result == 0) FoldsStarted = true;
    return CheckFoldResult(L, result, true);
}

int LuaEndFolding(lua_State* L) { return CheckFoldResult(L, CallViewer(VIEW_FOLD_END), false); }

// The last argument counts; without any argument the folds stay shown.
int LuaHideFoldings(lua_State* L) {
    TheViewRequest.hideFolds = lua_type(L, 1) != LUA_TNONE && lua_toboolean(L, -1) ? 1 : 0;
    CallViewer(VIEW_HIDE_FOLDS);
    return 0;
}

int LuaIncIndent(lua_State*) {
    CallViewer(VIEW_INDENT_MORE);
    return 0;
}

int LuaDecIndent(lua_State*) {
    CallViewer(VIEW_INDENT_LESS);
    return 0;
}
