// Reading whole bytes into a DataItem.
#include <inttypes.h>
#include <string.h>

#include "library_guard.h"
#include "read_cursor.h"
#include "stream_functions.h"

// Largest block whose size in bits still fits in 32 bits.
enum : uint32_t { MaxBlockBytes = 0x1FFFFFFF };

// Appends to the Lua buffer with memcpy: luaL_addlstring goes byte by byte.
static void AddBlock(luaL_Buffer* b, const char* data, size_t length) {
    while (length > 0) {
        size_t room = (size_t)(b->buffer + LUAL_BUFFERSIZE - b->p);
        if (room == 0) {
            luaL_prepbuffer(b);  // flushes the full buffer to the stack
            continue;
        }
        size_t take = length < room ? length : room;
        memcpy(b->p, data, take);
        luaL_addsize(b, take);
        data += take;
        length -= take;
    }
}

// Pushes n bytes from the cursor as one string, chunk by chunk through a
// fixed array, advancing the cursor past each chunk as it arrives. A block
// may be half a gigabyte: an abort is looked for before each chunk.
static void ReadByteBlock(lua_State* L, uint32_t n) {
    char chunk[ScanChunkSize];
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    while (n > 0) {
        RaiseIfStopRequested(L);
        uint32_t take = n < (uint32_t)ScanChunkSize ? n : (uint32_t)ScanChunkSize;
        HiewRead(L, take, chunk);
        Cursor.offset += take;
        AddBlock(&b, chunk, take);
        n -= take;
    }
    luaL_pushresult(&b);
}

// The same reads straight into `block`, which holds n bytes, then one copy
// into the string: the Lua buffer above copies a long block over and over
// as it merges its pieces.
static void ReadByteBlockInto(lua_State* L, uint32_t n, char* block) {
    for (uint32_t done = 0; done < n;) {
        RaiseIfStopRequested(L);
        uint32_t take = n - done < (uint32_t)ScanChunkSize ? n - done : (uint32_t)ScanChunkSize;
        HiewRead(L, take, block + done);
        Cursor.offset += take;
        done += take;
    }
    lua_pushlstring(L, block, n);
}

// Bytes the file holds from the cursor on.
static uint32_t BytesAhead() {
    uint32_t position = Cursor.base + Cursor.offset;
    return Cursor.size >= position ? Cursor.size - position : 0;
}

int LuaReadBytes(lua_State* L) {
    // Checked before the count and without normalising: a stored bit index
    // of 8 or more is refused as well.
    if (Cursor.bit != 0) return luaL_error(L, "ReadBytes(): current position is not byte-aligned");
    lua_Integer count = luaL_checkinteger(L, 1);
    if (count <= 0) RaiseFormatted(L, "ReadBytes(): invalid number of bytes to read (%" PRId64 ")", (int64_t)count);
    if ((int64_t)count > MaxBlockBytes) RaiseFormatted(L, "ReadBytes(): requested block is too long (%" PRId64 ")", (int64_t)count);
    uint32_t n = (uint32_t)count;
    // One chunk is read on the stack. A longer block that the file holds
    // gets its memory at once, from Lua so that a failed read frees it; it
    // stays below the item. A block that runs past the end fails part way,
    // so it is only ever held piece by piece.
    char chunk[ScanChunkSize];
    char* block = chunk;
    if (n > (uint32_t)ScanChunkSize) block = n <= BytesAhead() ? static_cast<char*>(lua_newuserdata(L, n)) : NULL;
    NewDataItem(L, false, Cursor.offset, 0, 8 * n);
    if (block)
        ReadByteBlockInto(L, n, block);
    else
        ReadByteBlock(L, n);
    SetItemData(L);
    return 1;
}

int LuaPeekBytes(lua_State* L) { return PeekWith(L, LuaReadBytes); }
