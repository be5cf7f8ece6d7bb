// The interpreter's memory on Linux: small blocks from malloc as with
// luaL_newstate, large ones in mappings of their own that huge pages can
// back. A fresh 64 MiB string otherwise costs 16384 page faults, which take
// far longer than filling it.
#pragma once

#include <stddef.h>

struct lua_State;

// Blocks of this size and above are mapped. Smaller ones would fill a huge
// page only in part, and malloc serves them as fast.
const size_t LuaLargeBlock = (size_t)2 << 20;

// The allocator's own state, one per interpreter.
struct LuaAllocator {
    // Lua counts on a shrink never failing. A mapped block shrunk below
    // LuaLargeBlock moves to malloc; when malloc has nothing to give, the
    // block stays mapped and is listed here, since its size no longer says
    // where it lives.
    enum { KeptLimit = 32 };
    void* kept[KeptLimit];
    size_t keptCount = 0;
};

// A lua_Alloc; `ud` is a LuaAllocator.
void* LuaAllocate(void* ud, void* block, size_t oldSize, size_t newSize);

// luaL_newstate with this allocator: the same panic function. NULL when out
// of memory.
lua_State* NewLuaState();

// lua_close, then the allocator's state.
void CloseLuaState(lua_State* L);
