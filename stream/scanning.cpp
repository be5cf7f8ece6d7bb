// Looking ahead from the cursor without moving it: string lengths and
// masked searches. A short chunk marks the end of the data and is no error.
#include "byte_scan.h"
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
static uint32_t ReadScanChunk(void* context, uint32_t k, uint8_t* chunk) {
    RaiseIfStopRequested(static_cast<lua_State*>(context));
    int32_t delivered = ReadHostFile(Cursor.base + Cursor.offset + k, chunk, ScanChunkSize);
    if (delivered < 0) return 0;
    return (uint32_t)delivered > ScanChunkSize ? (uint32_t)ScanChunkSize : (uint32_t)delivered;
}

static int PushLength(lua_State* L, ScanLength length) {
    PushInt32(L, length.length);
    lua_pushboolean(L, length.terminated);
    return 2;
}

static int PushMatch(lua_State* L, bool found, uint32_t distance) {
    if (found)
        PushInt32(L, Cursor.offset + distance);
    else
        lua_pushnil(L);
    return 1;
}

int LuaAsciizStringLength(lua_State* L) {
    CheckScanAligned(L);
    return PushLength(L, ScanZeroByte(ReadScanChunk, L));
}

int LuaUnicodeStringLength(lua_State* L) {
    CheckScanAligned(L);
    return PushLength(L, ScanZeroUnit(ReadScanChunk, L));
}

int LuaFindMasked8(lua_State* L) {
    CheckScanAligned(L);
    uint8_t value = (uint8_t)luaL_checkuint32(L, 1);
    uint8_t mask = (uint8_t)luaL_optuint32(L, 2, 0xFF);
    uint32_t distance = 0;
    bool found = ScanMasked8(ReadScanChunk, L, value, mask, &distance);
    return PushMatch(L, found, distance);
}

static uint32_t Swap16(uint32_t v) { return (v & 0xFF) << 8 | (v >> 8 & 0xFF); }
static uint32_t Swap32(uint32_t v) { return v << 24 | (v & 0xFF00) << 8 | (v >> 8 & 0xFF00) | v >> 24; }

// The file's values are taken little-endian at every byte position; a
// big-endian search swaps value and mask instead.
int LuaFindMasked16(lua_State* L) {
    CheckScanAligned(L);
    uint32_t value = luaL_checkuint32(L, 1) & 0xFFFF;
    uint32_t mask = luaL_optuint32(L, 2, 0xFFFF) & 0xFFFF;
    if (lua_toboolean(L, 3)) {
        value = Swap16(value);
        mask = Swap16(mask);
    }
    uint32_t distance = 0;
    bool found = ScanMasked16(ReadScanChunk, L, value, mask, &distance);
    return PushMatch(L, found, distance);
}

int LuaFindMasked32(lua_State* L) {
    CheckScanAligned(L);
    uint32_t value = luaL_checkuint32(L, 1);
    uint32_t mask = luaL_optuint32(L, 2, 0xFFFFFFFF);
    if (lua_toboolean(L, 3)) {
        value = Swap32(value);
        mask = Swap32(mask);
    }
    uint32_t distance = 0;
    bool found = ScanMasked32(ReadScanChunk, L, value, mask, &distance);
    return PushMatch(L, found, distance);
}
