// Moving the cursor without reading: alignment and skips.
#include <inttypes.h>

#include "read_cursor.h"
#include "stream_functions.h"

static int CountBits(uint32_t v) {
    int count = 0;
    for (; v; v &= v - 1) ++count;
    return count;
}

// A partly read byte counts as consumed, even when the argument is then
// refused. Alignment is relative to the base.
int LuaAlign(lua_State* L) {
    NormalizeCursor();
    if (Cursor.bit != 0) {
        Cursor.offset += 1;
        Cursor.bit = 0;
    }
    uint32_t a = luaL_checkuint32(L, 1);
    if (CountBits(a) != 1) return luaL_error(L, "Align(): alignment must be power of 2");
    Cursor.offset = (Cursor.offset + a - 1) & ~(a - 1);
    return 0;
}

// t is a position in bits; the offset keeps its low 32 bits.
static void SetBitPosition(uint64_t t) {
    Cursor.offset = (uint32_t)(t / 8);
    Cursor.bit = (uint32_t)(t % 8);
}

// Forward skips have no end-of-file check; backward ones stop at offset 0.
int LuaSkipBits(lua_State* L) {
    int64_t n = (int64_t)luaL_checkinteger(L, 1);
    uint64_t t = (uint64_t)Cursor.offset * 8 + Cursor.bit;
    if (n > 0) {
        SetBitPosition(t + (uint64_t)n);
    } else if (n < 0) {
        uint64_t m = 0 - (uint64_t)n;
        if (m > t)
            RaiseFormatted(L,
                           "SkipBits(): skipping %" PRId64
                           " bits backward would get across the beginning of file or selection",
                           (int64_t)m);
        SetBitPosition(t - m);
    }
    return 0;
}

// The bit index stays, so a partial bit position carries over.
int LuaSkipBytes(lua_State* L) {
    int64_t n = (int64_t)luaL_checkinteger(L, 1);
    if (n > 0) {
        Cursor.offset += (uint32_t)n;
    } else if (n < 0) {
        uint64_t m = 0 - (uint64_t)n;
        if (m > Cursor.offset)
            RaiseFormatted(L,
                           "SkipBytes(): skipping %" PRId64
                           " bytes backward would get across the beginning of file or selection",
                           (int64_t)m);
        Cursor.offset -= (uint32_t)m;
    }
    return 0;
}
