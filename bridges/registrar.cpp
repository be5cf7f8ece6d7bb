// Registers the module's Lua library in a fresh interpreter.
#include <stdio.h>

#include "library_guard.h"
#include "library_tables.h"
#include "module_paths.h"
#include "script_runtime.h"

// Every function becomes a plain global; no library tables are made.
static void RegisterTable(lua_State* L, const luaL_Reg* table) { RegisterGuardedTable(L, table); }

static void SetGlobalInteger(lua_State* L, const char* name, int value) {
    lua_pushinteger(L, value);
    lua_setfield(L, LUA_GLOBALSINDEX, name);
}

void RegisterLibraries(lua_State* L) {
    RegisterTable(L, StreamLibrary);
    RegisterTable(L, NumberLibrary);
    RegisterTable(L, TextConversionLibrary);
    SetGlobalInteger(L, "CommentPos", 70);
    SetGlobalInteger(L, "TypeWidth", 1);
    SetGlobalInteger(L, "NameWidth", 1);
    RegisterTable(L, OutputLibrary);

    // Templates find shared modules in the Include folder, and only there:
    // the invocation refuses a folder too long for this buffer, and should
    // one get here all the same, the path is left empty rather than the
    // interpreter's default, which starts with the current folder.
    char path[MODULE_PATH_SIZE];
    int length = snprintf(path, sizeof path, "%s" INCLUDE_PATTERN, TemplatesFolder);
    if (length < 0 || (size_t)length >= sizeof path) path[0] = '\0';
    lua_getfield(L, LUA_GLOBALSINDEX, "package");
    if (lua_type(L, -1) == LUA_TTABLE) {
        lua_pushstring(L, path);
        lua_setfield(L, -2, "path");
    }
    lua_settop(L, -2);
}
