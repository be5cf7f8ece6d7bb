// The module's four Lua function tables, registered in this order.
#pragma once

#include "lua_api.h"

extern const luaL_Reg StreamLibrary[];          // stream/
extern const luaL_Reg NumberLibrary[];          // numbers/
extern const luaL_Reg TextConversionLibrary[];  // numbers/
extern const luaL_Reg OutputLibrary[];          // output/
