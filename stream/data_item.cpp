// The DataItem table in which every read hands over its data.
#include "stream_functions.h"

#include "read_cursor.h"

// Room for all five fields from the start: a table sized for four grows at
// the fifth, which costs more than the rest of the read. The order in which
// pairs() visits the fields comes out the same either way.
void NewDataItem(lua_State* L, bool bitItem, uint32_t offset, uint32_t bit, uint32_t bits) {
    lua_createtable(L, 0, 5);
    lua_pushboolean(L, bitItem);
    lua_setfield(L, -2, "Bf");
    PushInt32(L, offset);
    lua_setfield(L, -2, "Offset");
    PushInt32(L, bit);
    lua_setfield(L, -2, "Bit");
    PushInt32(L, bits);
    lua_setfield(L, -2, "Bits");
}

// Expects the item below the data string.
void SetItemData(lua_State* L) { lua_setfield(L, -2, "Data"); }

int PeekWith(lua_State* L, lua_CFunction read) {
    uint32_t offset = Cursor.offset, bit = Cursor.bit;
    read(L);
    Cursor.offset = offset;
    Cursor.bit = bit;
    return 1;
}
