// x87 extended precision numbers, as the number library reads them.
#include "real80.h"

#include <math.h>
#include <stdint.h>

// Rounds `m` shifted right by `drop` bits (1 to 64) to the nearest integer,
// ties to even.
static uint64_t RoundShift(uint64_t m, int drop) {
    uint64_t kept = drop == 64 ? 0 : m >> drop;
    uint64_t rest = drop == 64 ? m : m & ((((uint64_t)1) << drop) - 1);
    uint64_t half = (uint64_t)1 << (drop - 1);
    if (rest > half || (rest == half && (kept & 1))) kept++;
    return kept;
}

// x87 extended precision (little-endian bytes) to the nearest double.
double DecodeReal80(const unsigned char* bytes) {
    uint64_t significand = 0;
    for (int i = 7; i >= 0; i--) significand = significand << 8 | bytes[i];
    unsigned word = (unsigned)bytes[8] | (unsigned)bytes[9] << 8;
    bool negative = (word & 0x8000) != 0;
    int exponent = (int)(word & 0x7FFF);
    double value;
    if (exponent == 0x7FFF) {
        // Infinity needs the integer bit; everything else there is not a number.
        bool infinity = significand == (uint64_t)1 << 63;
        value = infinity ? HUGE_VAL : NAN;
    } else if (significand == 0) {
        value = 0.0;
    } else {
        // value = significand * 2^scale; denormals (and pseudo-denormals) use
        // the smallest exponent, unnormals the plain formula.
        int scale = (exponent == 0 ? 1 : exponent) - 16383 - 63;
        while (!(significand >> 63)) {
            significand <<= 1;
            scale--;
        }
        // Keep 53 bits, or fewer where the result is a double subnormal.
        int drop = -1074 - scale;
        if (drop < 11) drop = 11;
        if (drop > 64) {
            value = 0.0;
        } else {
            value = ldexp((double)RoundShift(significand, drop), scale + drop);
        }
    }
    return negative ? -value : value;
}
