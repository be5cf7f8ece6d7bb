// 80-bit reals against the x87 long double of this x86-64 machine, which is
// the format itself: every valid encoding must decode to the double that
// the hardware's own conversion (round to nearest even) gives.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <random>

#include "real80.h"

namespace {

struct Real80 {
    uint64_t significand;
    uint16_t signAndExponent;
};

void Encode(const Real80& r, unsigned char* bytes) {
    for (int i = 0; i < 8; i++) bytes[i] = (unsigned char)(r.significand >> (8 * i));
    bytes[8] = (unsigned char)r.signAndExponent;
    bytes[9] = (unsigned char)(r.signAndExponent >> 8);
}

double Decode(const Real80& r) {
    unsigned char bytes[10];
    Encode(r, bytes);
    return DecodeReal80(bytes);
}

double Hardware(const Real80& r) {
    unsigned char bytes[16] = {};
    Encode(r, bytes);
    long double value;
    memcpy(&value, bytes, sizeof bytes);
    return (double)value;
}

void ExpectSame(double ours, double hardware, const Real80& r) {
    uint64_t a, b;
    memcpy(&a, &ours, 8);
    memcpy(&b, &hardware, 8);
    EXPECT_EQ(a, b) << std::hex << "significand " << r.significand << " exponent " << r.signAndExponent << ": ours "
                    << ours << ", hardware " << hardware;
}

TEST(Real80, NormalNumbersRoundLikeTheHardware) {
    static_assert(sizeof(long double) >= 10, "needs the x87 format");
    std::mt19937_64 random(80);
    // Exponents around the double's range and its subnormal edge, where
    // rounding changes the most.
    std::uniform_int_distribution<int> exponent(16383 - 1100, 16383 + 1100);
    for (int i = 0; i < 200000; ++i) {
        Real80 r = {random() | 1ull << 63, (uint16_t)(exponent(random) | (random() & 1) << 15)};
        ExpectSame(Decode(r), Hardware(r), r);
        if (HasFailure()) return;
    }
}

TEST(Real80, EdgesOfTheFormat) {
    const Real80 cases[] = {
        {0, 0},                                      // zero
        {0, 0x8000},                                 // negative zero
        {1ull << 63, 16383},                         // 1
        {0xC000000000000000, 0xC000},                // -3
        {1ull << 63, 0x7FFF},                        // infinity
        {1ull << 63, 0xFFFF},                        // -infinity
        {0xFFFFFFFFFFFFFFFF, 16383 + 1023},          // rounds up past the largest double
        {0xFFFFFFFFFFFFF7FF, 16383 + 1023},          // the largest double, rounded down
        {1ull << 63, 16383 - 1074},                  // the smallest double subnormal
        {1ull << 63, 16383 - 1075},                  // half of it: a tie, to even (zero)
        {0xC000000000000000, 16383 - 1075},          // above the tie: rounds up
        {1, 0},                                      // an 80-bit denormal: far below any double
        {0x8000000000000400, 16383},                 // 1 + 2^-53: a tie, to even
        {0x8000000000000C00, 16383},                 // 1 + 3 * 2^-53: a tie, up to even
    };
    for (const Real80& r : cases) ExpectSame(Decode(r), Hardware(r), r);
}

// The hardware has its own view of encodings that are not valid numbers;
// ours is written down and kept.
TEST(Real80, InvalidEncodings) {
    EXPECT_TRUE(isnan(Decode({0, 0x7FFF})));                   // pseudo-infinity
    EXPECT_TRUE(isnan(Decode({0x4000000000000000, 0x7FFF})));  // pseudo-NaN
    EXPECT_TRUE(isnan(Decode({0xC000000000000000, 0x7FFF})));  // quiet NaN
    EXPECT_EQ(Decode({1ull << 62, 16383}), 0.5);              // unnormal: the plain formula
    EXPECT_EQ(Decode({1ull << 63, 0}), ldexp(1.0, -16382));   // pseudo-denormal: underflows to 0
}

}  // namespace
