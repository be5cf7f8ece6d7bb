// Reading bits: streaming order, assembly order and the bit reader.
#include <inttypes.h>

#include "read_cursor.h"
#include "stream_functions.h"

// Bit `bit` in streaming order: first half for Bit7First (most significant
// bit first), second half for Bit0First.
static const uint8_t BitMaskTable[16] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01,
                                         0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};

// Mirrors the low n bits of v (1 <= n <= 64); higher bits come out zero.
static uint64_t ReverseLowBits(uint64_t v, int n) {
    v = (v >> 1 & 0x5555555555555555ull) | (v & 0x5555555555555555ull) << 1;
    v = (v >> 2 & 0x3333333333333333ull) | (v & 0x3333333333333333ull) << 2;
    v = (v >> 4 & 0x0F0F0F0F0F0F0F0Full) | (v & 0x0F0F0F0F0F0F0F0Full) << 4;
    v = (v >> 8 & 0x00FF00FF00FF00FFull) | (v & 0x00FF00FF00FF00FFull) << 8;
    v = (v >> 16 & 0x0000FFFF0000FFFFull) | (v & 0x0000FFFF0000FFFFull) << 16;
    v = v >> 32 | v << 32;
    return v >> (64 - n);
}

int LuaReadBits(lua_State* L) {
    lua_Integer count = luaL_checkinteger(L, 1);
    if (count <= 0 || count > 64)
        RaiseFormatted(L, "ReadBits(%" PRId64 "): number of bits must be in range [1...64]", (int64_t)count);
    int n = (int)count;
    NormalizeCursor();
    HiewRead(L, 1, &Cursor.cache);
    NewDataItem(L, true, Cursor.offset, Cursor.bit, (uint32_t)n);

    const uint8_t* masks = BitMaskTable + (Cursor.order == Bit7First ? 0 : 8);
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
        if (Cursor.bit == 8) {
            Cursor.offset += 1;
            Cursor.bit = 0;
            HiewRead(L, 1, &Cursor.cache);
        }
        v = v << 1 | ((Cursor.cache & masks[Cursor.bit]) != 0);
        Cursor.bit += 1;
    }
    NormalizeCursor();
    if (Cursor.reverse) v = ReverseLowBits(v, n);

    char data[8];
    for (int i = 0; i < 8; ++i) data[i] = (char)(v >> 8 * i);
    lua_pushlstring(L, data, sizeof data);
    SetItemData(L);
    return 1;
}

int LuaPeekBits(lua_State* L) { return PeekWith(L, LuaReadBits); }

static int SetBitOrder(lua_State* L, BitOrder order) {
    if (Cursor.bit != 0)
        return luaL_error(L, "Bit?First(): Cannot change bit streaming order for non-byte aligned file positions");
    Cursor.order = order;
    return 0;
}

int LuaBit0First(lua_State* L) { return SetBitOrder(L, Bit0First); }
int LuaBit7First(lua_State* L) { return SetBitOrder(L, Bit7First); }

// Takes the last argument; called without one it turns reversal on, the
// state after a reset.
int LuaReverseBits(lua_State* L) {
    Cursor.reverse = lua_type(L, 1) == LUA_TNONE ? true : lua_toboolean(L, -1) != 0;
    return 0;
}
