// The boundary between Lua and the module's library: every library function
// is registered behind a trampoline that turns what C++ cannot hand to Lua
// (an exhausted heap, in the module or in the viewer) into a Lua error, and
// stops an aborted run at its next library call.
#pragma once

#include "lua_api.h"

// Registers each function of the table as a global behind its trampoline.
void RegisterGuardedTable(lua_State* L, const luaL_Reg* table);

// Raises "Script aborted" when the run has been told to stop. For the
// library's long loops.
void RaiseIfStopRequested(lua_State* L);
