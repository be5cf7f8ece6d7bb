/*
 * Scans data pulled chunk by chunk from a ScanChunkSource, which is given the distance from the
 * scan's start and a buffer to fill, and returns how many bytes it gave. The zero scans take a
 * chunk shorter than ScanChunkSize as the end and return the length found. The masked scans stop
 * only on a chunk too short for one value, and report distances from the start.
 */
#include "byte_scan.h"

#include <string.h>

ScanLength ScanZeroByte(ScanChunkSource source, void* context) {
    uint8_t chunk[ScanChunkSize];
    for (uint32_t k = 0;;) {
        uint32_t n = source(context, k, chunk);
        const uint8_t* zero = n ? static_cast<const uint8_t*>(memchr(chunk, 0, n)) : NULL;
        if (zero) return {k + (uint32_t)(zero - chunk), true};
        k += n;
        // A short chunk is the last one: 10 bytes with no zero give {10, false}.
        if (n < ScanChunkSize) return {k, false};
    }
}

// Units lie at even distances: every full chunk has an even size.
ScanLength ScanZeroUnit(ScanChunkSource source, void* context) {
    uint8_t chunk[ScanChunkSize];
    for (uint32_t k = 0;;) {
        uint32_t n = source(context, k, chunk);
        for (uint32_t i = 0; i + 1 < n; i += 2)
            if (chunk[i] == 0 && chunk[i + 1] == 0) return {k + i, true};
        k += n;
        // An odd tail byte can't form a unit, so the length rounds down to even: 7 bytes with no
        // zero pair give 6.
        if (n < ScanChunkSize) return {k & ~1u, false};
    }
}

bool ScanMasked8(ScanChunkSource source, void* context, uint8_t value, uint8_t mask, uint32_t* distance) {
    uint8_t chunk[ScanChunkSize];
    for (uint32_t k = 0;;) {
        uint32_t n = source(context, k, chunk);
        // Only an empty chunk ends this scan; a short chunk is followed by another request.
        if (n == 0) return false;
        if (mask == 0xFF) {
            const uint8_t* hit = static_cast<const uint8_t*>(memchr(chunk, value, n));
            if (hit) {
                *distance = k + (uint32_t)(hit - chunk);
                return true;
            }
        } else {
            for (uint32_t i = 0; i < n; ++i)
                if ((chunk[i] & mask) == value) {
                    *distance = k + i;
                    return true;
                }
        }
        k += n;
    }
}

// Each chunk after the first starts width - 1 bytes back, so a value across
// two chunks is found. When the first byte must match exactly, memchr skips
// to the candidates.
template <uint32_t width>
static bool ScanMaskedWide(ScanChunkSource source, void* context, uint32_t value, uint32_t mask, uint32_t* distance) {
    uint8_t chunk[ScanChunkSize];
    const bool firstByteExact = (mask & 0xFF) == 0xFF;
    for (uint32_t k = 0;;) {
        uint32_t n = source(context, k, chunk);
        // A chunk too short to hold one value ends the scan with nothing found.
        if (n < width) return false;
        const uint32_t last = n - width;
        for (uint32_t i = 0; i <= last; ++i) {
            if (firstByteExact) {
                const void* hit = memchr(chunk + i, (int)(value & 0xFF), last - i + 1);
                if (!hit) break;
                // The hit becomes the new i; if the whole value doesn't match, the loop's ++i
                // steps past it.
                i = (uint32_t)(static_cast<const uint8_t*>(hit) - chunk);
            }
            uint32_t w = chunk[i] | (uint32_t)chunk[i + 1] << 8;
            // Bytes are assembled low first: bytes 34 12 make 0x1234 for width 2.
            if (width == 4) w |= (uint32_t)chunk[i + 2] << 16 | (uint32_t)chunk[i + 3] << 24;
            if ((w & mask) == value) {
                *distance = k + i;
                return true;
            }
        }
        // The next request starts width - 1 bytes before this chunk's end: for width 4, a full
        // chunk moves k by ScanChunkSize - 3.
        k += n - (width - 1);
    }
}

bool ScanMasked16(ScanChunkSource source, void* context, uint32_t value, uint32_t mask, uint32_t* distance) {
    return ScanMaskedWide<2>(source, context, value, mask, distance);
}

bool ScanMasked32(ScanChunkSource source, void* context, uint32_t value, uint32_t mask, uint32_t* distance) {
    return ScanMaskedWide<4>(source, context, value, mask, distance);
}
