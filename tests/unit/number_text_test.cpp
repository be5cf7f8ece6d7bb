// The module's own number text against the C library's, which is exact on
// glibc: a seeded random set of doubles over every exponent, then the
// integers' forms. The module cannot use printf for these (the Windows
// run-time formats them differently), so its formatter must agree here.
#include <gtest/gtest.h>

#include <inttypes.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <random>

#include "number_text.h"

namespace {

std::string Reference(double value) {
    char text[64];
    snprintf(text, sizeof text, "%.14g", value);
    return text;
}

std::string Ours(double value) {
    char text[NUMBER_TEXT_SIZE];
    char* end = FormatReal(text, value);
    EXPECT_LT(end - text, NUMBER_TEXT_SIZE);
    return std::string(text, (size_t)(end - text));
}

double FromBits(uint64_t bits) {
    double value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

TEST(NumberText, RealsMatchTheCLibraryOnRandomBitPatterns) {
    std::mt19937_64 random(20261213);
    int mismatches = 0;
    for (int i = 0; i < 300000; ++i) {
        double value = FromBits(random());
        if (isnan(value)) continue;  // the library prints its own NaN forms
        if (Ours(value) != Reference(value) && ++mismatches <= 5)
            ADD_FAILURE() << "bits " << std::hex << random() << ": ours " << Ours(value) << ", C library "
                          << Reference(value);
    }
    EXPECT_EQ(mismatches, 0);
}

// Values a template meets: short decimals, integers, halves that round to
// even at the 14th digit, and both ends of the exponent form.
TEST(NumberText, RealsMatchTheCLibraryOnEverydayValues) {
    std::mt19937_64 random(7);
    std::uniform_int_distribution<int64_t> digits(-99999999999999, 99999999999999);
    std::uniform_int_distribution<int> scale(-30, 30);
    for (int i = 0; i < 100000; ++i) {
        double value = (double)digits(random) * pow(10.0, scale(random));
        ASSERT_EQ(Ours(value), Reference(value)) << "value " << value;
    }
    for (double value : {0.0, -0.0, 1.0, -1.5, 0.5, 1e-4, 9.9999999999999e-5, 1e14, 99999999999999.5, 1e15,
                         123456789012345.0, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 0.1, 1.0 / 3,
                         2.5e-5, HUGE_VAL, -HUGE_VAL})
        EXPECT_EQ(Ours(value), Reference(value)) << "value " << value;
}

// PrintR32's values: a single widened to a double has at least 29 zero bits
// at the bottom of its mantissa, which the formatter drops before expanding.
TEST(NumberText, WidenedSinglesMatchTheCLibrary) {
    std::mt19937 random(32);
    for (int i = 0; i < 200000; ++i) {
        uint32_t bits = (uint32_t)random();
        float single;
        memcpy(&single, &bits, sizeof single);
        if (isnan(single)) continue;
        ASSERT_EQ(Ours(single), Reference(single)) << "bits " << std::hex << bits;
    }
}

TEST(NumberText, NotANumberKeepsItsSign) {
    EXPECT_EQ(Ours(FromBits(0x7FF8000000000000)), "nan");
    EXPECT_EQ(Ours(FromBits(0xFFF8000000000001)), "-nan");
}

TEST(NumberText, IntegersMatchTheCLibrary) {
    std::mt19937_64 random(11);
    for (int i = 0; i < 100000; ++i) {
        uint64_t value = random() >> (random() % 64);
        char ours[NUMBER_TEXT_SIZE], reference[64];
        FormatUnsigned(ours, value);
        snprintf(reference, sizeof reference, "%" PRIu64, value);
        ASSERT_STREQ(ours, reference);
        FormatSigned(ours, (int64_t)value);
        snprintf(reference, sizeof reference, "%" PRId64, (int64_t)value);
        ASSERT_STREQ(ours, reference);
        for (int width : {2, 4, 8, 16}) {
            uint64_t cut = width == 16 ? value : value & ((1ull << (4 * width)) - 1);
            FormatHex(ours, cut, width);
            snprintf(reference, sizeof reference, "0x%0*" PRIx64, width, cut);
            ASSERT_STREQ(ours, reference);
        }
    }
    char text[NUMBER_TEXT_SIZE];
    FormatSigned(text, INT64_MIN);
    EXPECT_STREQ(text, "-9223372036854775808");
}

}  // namespace
