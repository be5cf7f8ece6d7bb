// Querying and placing the read cursor.
#include "read_cursor.h"
#include "stream_functions.h"

int LuaGetFilePosition(lua_State* L) {
    lua_createtable(L, 0, 2);
    PushInt32(L, Cursor.offset);
    lua_setfield(L, -2, "Offset");
    PushInt32(L, Cursor.bit);
    lua_setfield(L, -2, "Bit");
    return 1;
}

// Accepts any table with Offset and Bit, a DataItem included. The bit index
// is stored as given; the next read folds it into the offset.
int LuaSetFilePosition(lua_State* L) {
    if (lua_type(L, 1) != LUA_TTABLE) return luaL_error(L, "SetPosition(): invalid argument");
    // Extra arguments are dropped so the two fields land in slots 2 and 3
    // and an argument error names Offset (2) or Bit (3).
    lua_settop(L, 1);
    lua_getfield(L, 1, "Offset");
    Cursor.offset = luaL_checkuint32(L, 2);
    lua_getfield(L, 1, "Bit");
    Cursor.bit = luaL_checkuint32(L, 3);
    lua_pop(L, 2);
    return 0;
}

// Offsets are 32-bit patterns: a negative n is an offset before the base
// (or one of 2^31 and more that GetFilePosition reported), so the
// interpreter's wider integer is cut to 32 bits with wrap-around.
int LuaSeek(lua_State* L) {
    uint32_t n = (uint32_t)luaL_checkinteger(L, 1);
    Cursor.offset = lua_toboolean(L, 2) ? Cursor.offset + n : n;
    Cursor.bit = 0;
    return 0;
}

int LuaBytesTillEOF(lua_State* L) {
    uint32_t position = Cursor.base + Cursor.offset;
    PushInt32(L, Cursor.size >= position ? Cursor.size - position : 0);
    return 1;
}

int LuaUpdateAddress(lua_State*) {
    TagCurrentLine();
    return 0;
}
