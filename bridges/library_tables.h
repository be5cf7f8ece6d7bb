// The module's four Lua function tables, registered in this order, and the
// declarations of their functions, both made from interfaces/library_functions.h.
#pragma once

#include "library_functions.h"
#include "lua_api.h"

#define FIELDSCOPE_DECLARE_LUA_FUNCTION(name) int Lua##name(lua_State* L);
FIELDSCOPE_LIBRARY(FIELDSCOPE_DECLARE_LUA_FUNCTION)
#undef FIELDSCOPE_DECLARE_LUA_FUNCTION

extern const luaL_Reg StreamLibrary[];
extern const luaL_Reg NumberLibrary[];
extern const luaL_Reg TextConversionLibrary[];
extern const luaL_Reg OutputLibrary[];
