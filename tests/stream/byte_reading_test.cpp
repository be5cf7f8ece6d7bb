// Reading byte blocks: content across chunks, the item, errors, and hosts
// whose reads come back short or fail.
#include "stream_test_support.h"

namespace {
// Bytes whose value depends on their offset, so a misplaced chunk shows.
std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = (char)(i * 7 + i / 251);
    return bytes;
}
}  // namespace

TEST(ByteReading, BlocksAcrossChunksMatchTheFile) {
    std::string file = Pattern(6000);
    const char* body = R"(
for _, n in ipairs({1, 2047, 2048, 2049, 5000}) do
  Seek(3) local d = ReadBytes(n)
  print(d.Bf, d.Offset, d.Bit, d.Bits, #d.Data, at())
  io.write(d.Data)
end
)";
    // The template hands the data back through a file of its own.
    TempFolder folder;
    std::string out = folder.Path() + "/out.bin";
    RunResult run = RunTemplate(StreamPrelude() + std::string("io.output('") + out + "')\n" + body, file);
    ASSERT_TRUE(run.ranToEnd) << run.Text();
    EXPECT_EQ(run.Text(),
              "false\t3\t0\t8\t1\t4:0\n"
              "false\t3\t0\t16376\t2047\t2050:0\n"
              "false\t3\t0\t16384\t2048\t2051:0\n"
              "false\t3\t0\t16392\t2049\t2052:0\n"
              "false\t3\t0\t40000\t5000\t5003:0\n");
    FILE* f = fopen(out.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string written;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) written.append(buffer, n);
    fclose(f);
    std::string expected;
    for (size_t count : {1, 2047, 2048, 2049, 5000}) expected += file.substr(3, count);
    EXPECT_EQ(written, expected);
}

TEST(ByteReading, PeekLeavesTheCursor) {
    EXPECT_EQ(Printed("Seek(1) local d = PeekBytes(2) print(hex(d.Data), d.Offset, at())", "ABCD"), "4243\t1\t1:0");
}

TEST(ByteReading, Errors) {
    const char* body = R"(
for _, n in ipairs({0, -5, 2^31, 0x1FFFFFFF + 1}) do print(select(2, pcall(ReadBytes, n))) end
print(select(2, pcall(PeekBytes, 0)))
ReadBits(4) print(select(2, pcall(ReadBytes, 'not even a number')))
SetFilePosition({Offset = 0, Bit = 8}) print(select(2, pcall(PeekBytes, 1)))
)";
    EXPECT_EQ(Printed(body, "ABCD"),
              "ReadBytes(): invalid number of bytes to read (0)\n"
              "ReadBytes(): invalid number of bytes to read (-5)\n"
              "ReadBytes(): requested block is too long (2147483648)\n"
              "ReadBytes(): requested block is too long (536870912)\n"
              "ReadBytes(): invalid number of bytes to read (0)\n"
              "ReadBytes(): current position is not byte-aligned\n"
              "ReadBytes(): current position is not byte-aligned");
    EXPECT_EQ(ErrorOf("ReadBytes({})", "ABCD"), "bad argument #1 to 'ReadBytes' (number expected, got table)");
}

// A read past the end stops after the chunks that arrived whole.
TEST(ByteReading, EndOfFileAfterWholeChunks) {
    EXPECT_EQ(Printed("print(select(2, pcall(ReadBytes, 5000)), at())", Pattern(4500)),
              "HiewRead(): read 404 byte(s) instead of 904\t4096:0");
    EXPECT_EQ(Printed("Seek(2) print(select(2, pcall(ReadBytes, 3)), at())", "ABCD"),
              "HiewRead(): read 2 byte(s) instead of 3\t2:0");
}

// The host's file is long enough, but its reads stop short in the middle:
// the read must fail rather than hand back a block with holes.
TEST(ByteReading, HostThatDeliversTooLittle) {
    std::string file = Pattern(8000);
    {
        ReadFaults faults(3000);
        EXPECT_EQ(Printed("print(select(2, pcall(ReadBytes, 5000)), at())\n"
                          "Seek(2995) print(select(2, pcall(ReadBits, 64)), at())\n"
                          "print(BytesTillEOF())",
                          file),
                  "HiewRead(): read 952 byte(s) instead of 2048\t2048:0\n"
                  "HiewRead(): read 0 byte(s) instead of 1\t3000:0\n"
                  "5000");
    }
    {
        ReadFaults faults(3000, -1);
        EXPECT_EQ(Printed("print(select(2, pcall(ReadBytes, 10)), at())", file),
                  "HiewRead(): read -1 byte(s) instead of 10\t0:0");
    }
}
