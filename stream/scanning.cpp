// Looking ahead from the cursor without moving it: string lengths and
// masked searches. A short chunk marks the end of the data and is no error.
#include <string.h>

#include "host_gate.h"
#include "library_guard.h"
#include "read_cursor.h"
#include "stream_functions.h"

static void CheckScanAligned(lua_State* L) {
    NormalizeCursor();
    if (Cursor.bit != 0) luaL_error(L, "FindMasked(): current file position is not byte-aligned");
}

// One chunk at distance k from the cursor. A host that reports failure
// (a negative result) is taken as the end of the data, and a count beyond
// the chunk is clipped, so the result is always a usable length. A scan may
// cover gigabytes, so each chunk first looks whether the run was aborted.
static uint32_t ReadScanChunk(lua_State* L, uint32_t k, uint8_t* chunk) {
    RaiseIfStopRequested(L);
    int32_t delivered = ReadHostFile(Cursor.base + Cursor.offset + k, chunk, ScanChunkSize);
    if (delivered < 0) return 0;
    return (uint32_t)delivered > ScanChunkSize ? (uint32_t)ScanChunkSize : (uint32_t)delivered;
}

static int PushLength(lua_State* L, uint32_t length, bool found) {
    PushInt32(L, length);
    lua_pushboolean(L, found);
    return 2;
}

static int PushMatch(lua_State* L, uint32_t distance) {
    PushInt32(L, Cursor.offset + distance);
    return 1;
}

int LuaAsciizStringLength(lua_State* L) {
    CheckScanAligned(L);
    uint8_t chunk[ScanChunkSize];
    for (uint32_t k = 0;;) {
        uint32_t n = ReadScanChunk(L, k, chunk);
        const uint8_t* zero = n ? static_cast<const uint8_t*>(memchr(chunk, 0, n)) : NULL;
        if (zero) return PushLength(L, k + (uint32_t)(zero - chunk), true);
        k += n;
        if (n < ScanChunkSize) return PushLength(L, k, false);
    }
}

// Units lie at even distances; the length is in bytes.
int LuaUnicodeStringLength(lua_State* L) {
    CheckScanAligned(L);
    uint8_t chunk[ScanChunkSize];
    for (uint32_t k = 0;;) {
        uint32_t n = ReadScanChunk(L, k, chunk);
        for (uint32_t i = 0; i + 1 < n; i += 2)
            if (chunk[i] == 0 && chunk[i + 1] == 0) return PushLength(L, k + i, true);
        k += n;
        if (n < ScanChunkSize) return PushLength(L, k & ~1u, false);
    }
}

int LuaFindMasked8(lua_State* L) {
    CheckScanAligned(L);
    uint8_t value = (uint8_t)luaL_checkuint32(L, 1);
    uint8_t mask = (uint8_t)luaL_optuint32(L, 2, 0xFF);
    uint8_t chunk[ScanChunkSize];
    // Ends only when a read delivers nothing.
    for (uint32_t k = 0;;) {
        uint32_t n = ReadScanChunk(L, k, chunk);
        if (n == 0) break;
        if (mask == 0xFF) {
            const uint8_t* hit = static_cast<const uint8_t*>(memchr(chunk, value, n));
            if (hit) return PushMatch(L, k + (uint32_t)(hit - chunk));
        } else {
            for (uint32_t i = 0; i < n; ++i)
                if ((chunk[i] & mask) == value) return PushMatch(L, k + i);
        }
        k += n;
    }
    lua_pushnil(L);
    return 1;
}

static uint32_t Swap16(uint32_t v) { return (v & 0xFF) << 8 | (v >> 8 & 0xFF); }
static uint32_t Swap32(uint32_t v) { return v << 24 | (v & 0xFF00) << 8 | (v >> 8 & 0xFF00) | v >> 24; }

// The file's values are taken little-endian at every byte position; a
// big-endian search swaps value and mask instead. Each chunk after the
// first starts width - 1 bytes back, so a value across two chunks is found.
// When the first byte must match exactly, memchr skips to the candidates.
template <uint32_t width>
static int FindMaskedWide(lua_State* L, uint32_t value, uint32_t mask) {
    uint8_t chunk[ScanChunkSize];
    const bool firstByteExact = (mask & 0xFF) == 0xFF;
    for (uint32_t k = 0;;) {
        uint32_t n = ReadScanChunk(L, k, chunk);
        if (n < width) break;
        const uint32_t last = n - width;
        for (uint32_t i = 0; i <= last; ++i) {
            if (firstByteExact) {
                const void* hit = memchr(chunk + i, (int)(value & 0xFF), last - i + 1);
                if (!hit) break;
                i = (uint32_t)(static_cast<const uint8_t*>(hit) - chunk);
            }
            uint32_t w = chunk[i] | (uint32_t)chunk[i + 1] << 8;
            if (width == 4) w |= (uint32_t)chunk[i + 2] << 16 | (uint32_t)chunk[i + 3] << 24;
            if ((w & mask) == value) return PushMatch(L, k + i);
        }
        k += n - (width - 1);
    }
    lua_pushnil(L);
    return 1;
}

int LuaFindMasked16(lua_State* L) {
    CheckScanAligned(L);
    uint32_t value = luaL_checkuint32(L, 1) & 0xFFFF;
    uint32_t mask = luaL_optuint32(L, 2, 0xFFFF) & 0xFFFF;
    if (lua_toboolean(L, 3)) {
        value = Swap16(value);
        mask = Swap16(mask);
    }
    return FindMaskedWide<2>(L, value, mask);
}

int LuaFindMasked32(lua_State* L) {
    CheckScanAligned(L);
    uint32_t value = luaL_checkuint32(L, 1);
    uint32_t mask = luaL_optuint32(L, 2, 0xFFFFFFFF);
    if (lua_toboolean(L, 3)) {
        value = Swap32(value);
        mask = Swap32(mask);
    }
    return FindMaskedWide<4>(L, value, mask);
}
