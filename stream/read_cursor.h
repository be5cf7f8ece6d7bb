// The module-wide read position over the host's file.
#pragma once

#include <stdint.h>

#include "byte_scan.h"  // ScanChunkSize
#include "lua_api.h"

enum BitOrder : uint32_t { Bit0First, Bit7First };

struct ReadCursor {
    uint32_t offset;   // relative to base, wraps modulo 2^32
    uint32_t bit;      // bits taken from the byte at offset, in streaming order
    bool reverse;      // the ReverseBits flag
    BitOrder order;
    uint8_t cache;     // the byte ReadBits takes bits from
    uint32_t base;     // absolute offset at which the invocation started
    uint32_t size;     // file size
};

extern ReadCursor Cursor;

void ResetReadCursor();
void NormalizeCursor();
// Reads exactly `count` bytes at the cursor; raises a Lua error otherwise.
void HiewRead(lua_State* L, uint32_t count, void* buffer);
// Stores the cursor offset as the line state of the caret's listing line.
void TagCurrentLine();
