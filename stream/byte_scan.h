// The scans behind the look-ahead functions, apart from Lua and the host: a
// scan asks its source for one chunk after another, by distance from where
// it started, so that it can be run over a plain buffer as well.
#pragma once

#include <stdint.h>

// Each chunk a scan or a block read takes from the host.
enum { ScanChunkSize = 2048 };

// Fills `chunk` with the bytes at distance `k` and returns how many it
// delivered, 0 to ScanChunkSize. May leave by longjmp (an aborted run).
typedef uint32_t (*ScanChunkSource)(void* context, uint32_t k, uint8_t* chunk);

struct ScanLength {
    uint32_t length;  // in bytes
    bool terminated;  // a terminator was found; else the data ended
};

// Length up to the first zero byte; a short chunk ends the data.
ScanLength ScanZeroByte(ScanChunkSource source, void* context);
// Length up to the first zero 16-bit unit at an even distance; without one,
// the data's length rounded down to even.
ScanLength ScanZeroUnit(ScanChunkSource source, void* context);

// The distance of the first byte, or the first little-endian 16- or 32-bit
// value at any byte position, whose bits under `mask` equal `value`. False
// when there is none. A short chunk is no end here: only a chunk too short
// to hold one value ends the search.
bool ScanMasked8(ScanChunkSource source, void* context, uint8_t value, uint8_t mask, uint32_t* distance);
bool ScanMasked16(ScanChunkSource source, void* context, uint32_t value, uint32_t mask, uint32_t* distance);
bool ScanMasked32(ScanChunkSource source, void* context, uint32_t value, uint32_t mask, uint32_t* distance);
