// Looking ahead without moving: string lengths and masked searches, at the
// end of the data and across the 2048-byte chunks the host is read in.
#include "stream_test_support.h"

TEST(Scanning, StringLengths) {
    struct Case {
        std::string file;
        uint32_t offset;
        const char* expected;  // AsciizStringLength | UnicodeStringLength
    } cases[] = {
        {std::string("abc\0", 4), 0, "3 true | 4 false"},
        {std::string("\0abc", 4), 0, "0 true | 4 false"},
        {std::string("a\0b\0\0\0", 6), 0, "1 true | 4 true"},
        {std::string("a\0\0b\0\0", 6), 0, "1 true | 4 true"},
        {"0123456789", 0, "10 false | 10 false"},
        {"0123456", 0, "7 false | 6 false"},
        {"0123456", 7, "0 false | 0 false"},
        {"", 0, "0 false | 0 false"},
    };
    for (const Case& c : cases) {
        RunOptions options;
        options.offset = c.offset;
        EXPECT_EQ(Printed("local a, f = AsciizStringLength() local u, g = UnicodeStringLength()\n"
                          "print(a .. ' ' .. tostring(f) .. ' | ' .. u .. ' ' .. tostring(g))",
                          c.file, options),
                  c.expected)
            << "file of " << c.file.size() << " bytes at " << c.offset;
    }
}

// Terminators just before, on and just after the first chunk boundary, and
// data that ends exactly at a boundary.
TEST(Scanning, StringLengthsAtChunkBoundaries) {
    const char* body = R"(
local a, f = AsciizStringLength() local u, g = UnicodeStringLength()
print(a, f, u, g)
)";
    struct Case {
        size_t zeroAt;  // a two-byte zero at this distance, or none
        size_t size;
        const char* expected;
    } cases[] = {
        {2046, 4000, "2046\ttrue\t2046\ttrue"},
        {2047, 4000, "2047\ttrue\t2048\tfalse"},
        {2048, 4000, "2048\ttrue\t2048\ttrue"},
        {0, 2048, "2048\tfalse\t2048\tfalse"},
        {0, 4096, "4096\tfalse\t4096\tfalse"},
        {0, 4097, "4097\tfalse\t4096\tfalse"},
    };
    for (const Case& c : cases) {
        std::string file(c.size, 'x');
        if (c.zeroAt) file[c.zeroAt] = file[c.zeroAt + 1] = '\0';
        // An odd zero pair at 2047/2048 is no unit: the next even pair is
        // beyond the data, so the length runs to the end rounded down.
        if (c.zeroAt == 2047) file.resize(2049);
        EXPECT_EQ(Printed(body, file), c.expected) << "zero at " << c.zeroAt << " in " << c.size;
    }
}

TEST(Scanning, MaskedSearches) {
    std::string file = std::string("xyMZ", 4) + "PE\x01\x02" + "abc" + std::string("\0", 1);
    const char* body = R"(
Seek(1)
print(FindMasked8(0x4D), FindMasked8(0x5A), FindMasked8(0x40, 0xF0), FindMasked8(0x1F, 0x0F), FindMasked8(0x14D))
print(FindMasked16(0x5A4D), FindMasked16(0x4D5A, 0xFFFF, true), FindMasked16(0x4500, 0xFF00), FindMasked16(0x4D5A))
print(FindMasked32(0x4550, 0xFFFF), FindMasked32(0x50450102, 0xFFFFFFFF, true), FindMasked32(0x00636261),
      FindMasked32(0x4550, 0xFF), FindMasked32(0x63626102))
print(at())
)";
    RunOptions options;
    options.offset = 1;
    // Offsets are relative to the start (file offset 1); the cursor stands
    // on the 'M' at 1.
    EXPECT_EQ(Printed(body, file, options),
              "1\t2\t1\tnil\t1\n"
              "1\t1\t3\tnil\n"
              "3\t3\t7\tnil\t6\n"
              "1:0");
}

// Matches whose bytes lie on both sides of a chunk boundary, from a cursor
// that is not at the start of the file.
TEST(Scanning, MatchesAcrossChunkBoundaries) {
    const char* body = R"(
Seek(3)
print(FindMasked8(0x4D), FindMasked16(0x5A4D), FindMasked16(0x4D5A, 0xFFFF, true), FindMasked32(0x04035A4D),
      FindMasked32(0x4D5A0304, 0xFFFFFFFF, true))
)";
    for (size_t distance : {2044, 2045, 2046, 2047, 2048}) {
        std::string file(5000, 'x');
        memcpy(&file[3 + distance], "MZ\x03\x04", 4);
        std::string at = std::to_string(3 + distance);
        EXPECT_EQ(Printed(body, file), at + "\t" + at + "\t" + at + "\t" + at + "\t" + at) << "distance " << distance;
    }
}

// Searches run to the end of the data, including a last chunk of fewer
// bytes than the value is wide.
TEST(Scanning, SearchesAtTheEndOfTheData) {
    const char* body = R"(
print(FindMasked8(0x4D), FindMasked16(0x5A4D), FindMasked32(0x04035A4D))
)";
    std::string file(4097, 'x');
    EXPECT_EQ(Printed(body, file), "nil\tnil\tnil");
    file[4096] = 'M';
    EXPECT_EQ(Printed(body, file), "4096\tnil\tnil");
    file = std::string(4098, 'x');
    memcpy(&file[4095], "\x4D\x5A\x03", 3);
    EXPECT_EQ(Printed(body, file), "4095\t4095\tnil");
    EXPECT_EQ(Printed(body, ""), "nil\tnil\tnil");
}

TEST(Scanning, AlignmentAndArguments) {
    const char* body = R"(
ReadBits(3)
for _, f in ipairs({AsciizStringLength, UnicodeStringLength, FindMasked8, FindMasked16, FindMasked32}) do
  print(select(2, pcall(f, 0)))
end
print(at())
SetFilePosition({Offset = 0, Bit = 16}) print(AsciizStringLength()) print(at())
)";
    const char* message = "FindMasked(): current file position is not byte-aligned";
    EXPECT_EQ(Printed(body, std::string("abcd\0", 5)),
              std::string(message) + "\n" + message + "\n" + message + "\n" + message + "\n" + message +
                  "\n0:3\n2\ttrue\n2:0");
    EXPECT_EQ(ErrorOf("FindMasked8('x')", "AB"), "bad argument #1 to 'FindMasked8' (number expected, got string)");
    EXPECT_EQ(ErrorOf("FindMasked16(1, {})", "AB"), "bad argument #2 to 'FindMasked16' (number expected, got table)");
}

// A host whose reads stop short in the middle, or fail outright, ends the
// scan there: no error, and a failure is never taken as a length.
TEST(Scanning, HostThatDeliversTooLittleOrFails) {
    std::string file(8000, 'x');
    file[5000] = '\0';
    const char* body = "print(AsciizStringLength()) print(UnicodeStringLength()) print(FindMasked8(0), FindMasked32(0))";
    {
        ReadFaults faults(3001);
        EXPECT_EQ(Printed(body, file), "3001\tfalse\n3000\tfalse\nnil\tnil");
    }
    {
        ReadFaults faults(~(uint64_t)0, -4);
        EXPECT_EQ(Printed(body, file), "0\tfalse\n0\tfalse\nnil\tnil");
    }
}
