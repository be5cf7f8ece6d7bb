// The look-ahead scans against plain loops over a seeded random buffer that
// a fake host hands out in chunks, as the real one does: full chunks, then a
// short one (or none) at the end. Matches are planted where chunk handling
// goes wrong: across the edge between two chunks, at the first and the last
// byte, and under masks that ignore bits.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <vector>

#include "byte_scan.h"

namespace {

struct Host {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> reads;  // the distance of each chunk asked for
};

uint32_t Serve(void* context, uint32_t k, uint8_t* chunk) {
    Host* host = static_cast<Host*>(context);
    host->reads.push_back(k);
    if (k >= host->bytes.size()) return 0;
    size_t n = std::min<size_t>(ScanChunkSize, host->bytes.size() - k);
    memcpy(chunk, host->bytes.data() + k, n);
    return (uint32_t)n;
}

// Random bytes from 0x02 to 0xFD: a value that needs 0x00, 0x01, 0xFE or
// 0xFF in a byte is found only where it was planted.
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> byte(2, 0xFD);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) b = (uint8_t)byte(random);
    return bytes;
}

// The first position whose little-endian value of `width` bytes matches.
long Reference(const std::vector<uint8_t>& bytes, int width, uint32_t value, uint32_t mask) {
    for (size_t i = 0; i + width <= bytes.size(); ++i) {
        uint32_t w = 0;
        for (int j = width - 1; j >= 0; --j) w = w << 8 | bytes[i + j];
        if ((w & mask) == value) return (long)i;
    }
    return -1;
}

long Ours(Host& host, int width, uint32_t value, uint32_t mask) {
    uint32_t distance = 0xDEADBEEF;
    bool found = width == 1   ? ScanMasked8(Serve, &host, (uint8_t)value, (uint8_t)mask, &distance)
                 : width == 2 ? ScanMasked16(Serve, &host, value, mask, &distance)
                              : ScanMasked32(Serve, &host, value, mask, &distance);
    return found ? (long)distance : -1;
}

void Plant(std::vector<uint8_t>& bytes, size_t at, int width, uint32_t pattern) {
    for (int j = 0; j < width; ++j) bytes[at + j] = (uint8_t)(pattern >> 8 * j);
}

struct MaskedCase {
    int width;
    uint32_t pattern;  // the bytes planted, little-endian
    uint32_t value;
    uint32_t mask;
};

// Each case matches where it is planted and nowhere else, also not one
// byte before or after, where half of it overlaps random bytes.
const MaskedCase MaskedCases[] = {
    {1, 0x00, 0x00, 0xFF},
    {1, 0xFF, 0xFF, 0xFF},
    {1, 0x01, 0x00, 0xFE},                    // the lowest bit ignored
    {2, 0xFF00, 0xFF00, 0xFFFF},
    {2, 0x00FF, 0x00FF, 0xFFFF},
    {2, 0xFF01, 0xFF00, 0xFFFE},              // a bit of the first byte ignored
    {2, 0x00AB, 0x0000, 0xFF00},              // the first byte ignored
    {4, 0x00FF00FF, 0x00FF00FF, 0xFFFFFFFF},
    {4, 0xFF1234FF, 0xFF0000FF, 0xFF0000FF},  // the middle bytes ignored
    {4, 0x00000001, 0x00000000, 0xFFFFFFFE},
    {4, 0xFFFF1234, 0xFFFF0000, 0xFFFF0000},
};

TEST(ByteScan, MaskedSearchesFindPlantedValuesWhereverTheChunksEnd) {
    const size_t sizes[] = {3 * ScanChunkSize, 3 * ScanChunkSize + 700};
    for (size_t size : sizes) {
        const size_t spots[] = {0,
                                ScanChunkSize - 4,
                                ScanChunkSize - 3,
                                ScanChunkSize - 2,
                                ScanChunkSize - 1,
                                ScanChunkSize,
                                2 * ScanChunkSize - 5,
                                2 * ScanChunkSize - 1,
                                size - 4,
                                size - 2,
                                size - 1};
        for (const MaskedCase& c : MaskedCases) {
            for (size_t spot : spots) {
                if (spot + c.width > size) continue;
                std::vector<uint8_t> bytes = RandomBytes(size, (uint32_t)(size + spot));
                Plant(bytes, spot, c.width, c.pattern);
                Host host{bytes, {}};
                SCOPED_TRACE(testing::Message() << "size " << size << ", width " << c.width << ", at " << spot
                                                << ", value 0x" << std::hex << c.value << ", mask 0x" << c.mask);
                // The case must be found where it was planted, or the
                // boundary is not what the test looks at.
                ASSERT_EQ(Reference(bytes, c.width, c.value, c.mask), (long)spot);
                EXPECT_EQ(Ours(host, c.width, c.value, c.mask), (long)spot);
            }
        }
    }
}

// Values that are rare and common in random bytes, so that the first match
// lands anywhere, and values the mask rules out, so that the search runs to
// the end.
TEST(ByteScan, MaskedSearchesAgreeWithAPlainLoopOnRandomQueries) {
    std::mt19937 random(20261213);
    for (int round = 0; round < 1500; ++round) {
        int width = 1 << (round % 3);
        size_t size = random() % (4 * ScanChunkSize);
        std::vector<uint8_t> bytes = RandomBytes(size, random());
        uint32_t full = width == 4 ? 0xFFFFFFFF : (1u << 8 * width) - 1;
        uint32_t mask = (random() & random()) & full;
        uint32_t value = random() & full;
        if (round % 4 != 0) value &= mask;  // else mostly out of the mask's reach
        Host host{bytes, {}};
        ASSERT_EQ(Ours(host, width, value, mask), Reference(bytes, width, value, mask))
            << "size " << size << ", width " << width << std::hex << ", value 0x" << value << ", mask 0x" << mask;
    }
}

TEST(ByteScan, WideSearchesReadEachChunkFromTheLastValueThatDidNotFit) {
    Host host{RandomBytes(2 * ScanChunkSize, 5), {}};
    EXPECT_EQ(Ours(host, 4, 0, 0xFFFFFFFF), -1);
    // A chunk of 2048 bytes holds 2045 whole values; the next chunk starts at
    // the first value it cut off. The last read, 3 bytes, holds none.
    const std::vector<uint32_t> expected = {0, 2045, 4090, 4093};
    EXPECT_EQ(host.reads, expected);
}

TEST(ByteScan, StringLengthsStopAtTheFirstTerminatorOrTheEnd) {
    struct Case {
        size_t size;
        std::vector<size_t> zeros;
        uint32_t bytes;  // ScanZeroByte's answer
        bool bytesFound;
        uint32_t units;  // ScanZeroUnit's answer
        bool unitsFound;
    };
    const Case cases[] = {
        {5000, {}, 5000, false, 5000, false},
        {5001, {}, 5001, false, 5000, false},  // an odd byte at the end is no unit
        {2 * ScanChunkSize, {}, 2 * ScanChunkSize, false, 2 * ScanChunkSize, false},
        {5000, {0, 1}, 0, true, 0, true},
        {5000, {2047, 2048}, 2047, true, 5000, false},  // a pair at an odd distance is no unit
        {5000, {2047, 2048, 2049}, 2047, true, 2048, true},
        {5000, {2046, 2047}, 2046, true, 2046, true},
        {5000, {4998, 4999}, 4998, true, 4998, true},
        {4096, {4095}, 4095, true, 4096, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = RandomBytes(c.size, 9);
        for (size_t at : c.zeros) bytes[at] = 0;
        Host host{bytes, {}};
        ScanLength length = ScanZeroByte(Serve, &host);
        EXPECT_EQ(length.length, c.bytes) << "size " << c.size;
        EXPECT_EQ(length.terminated, c.bytesFound) << "size " << c.size;
        length = ScanZeroUnit(Serve, &host);
        EXPECT_EQ(length.length, c.units) << "size " << c.size;
        EXPECT_EQ(length.terminated, c.unitsFound) << "size " << c.size;
    }
}

}  // namespace
