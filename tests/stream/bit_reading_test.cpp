// Reading bits in the four combinations of streaming order and reversal,
// the bit item's fields, and the bit reader's errors.
#include "stream_test_support.h"

// The reference example: bytes B4 3C, fresh reads from offset 0 in each
// mode. Columns: ReadBits(8) | 4 then 4 | 12 | 3 then 5.
TEST(BitReading, FourModesOverTheReferenceBytes) {
    // Each column starts fresh with Seek(0), then sets the streaming order and reversal before its
    // reads; values within a cell are joined by commas, and cells by " | ".
    const char* body = R"(
local modes = {{Bit0First, true}, {Bit0First, false}, {Bit7First, true}, {Bit7First, false}}
local reads = {{8}, {4, 4}, {12}, {3, 5}}
for _, mode in ipairs(modes) do
  local cells = {}
  for _, counts in ipairs(reads) do
    Seek(0) mode[1]() ReverseBits(mode[2])
    local got = {}
    for _, n in ipairs(counts) do got[#got + 1] = string.format('0x%X', value(ReadBits(n))) end
    cells[#cells + 1] = table.concat(got, ',')
  end
  print(table.concat(cells, ' | '))
end
)";
    // Rows follow the modes table: Bit0First reversed, Bit0First plain, Bit7First reversed,
    // Bit7First plain. For 4 then 4, the first row yields 0x4 then 0xB, so the low nibble of B4
    // comes first; the last row yields 0xB then 0x4.
    EXPECT_EQ(Printed(body, "\xB4\x3C"),
              "0xB4 | 0x4,0xB | 0xCB4 | 0x4,0x16\n"
              "0x2D | 0x2,0xD | 0x2D3 | 0x1,0xD\n"
              "0x2D | 0xD,0x2 | 0xC2D | 0x5,0x5\n"
              "0xB4 | 0xB,0x4 | 0xB43 | 0x5,0x14");
}

TEST(BitReading, ItemFieldsAndCursorAfterTheRead) {
    // Bf is true for a bit item. Offset and Bit give where the read began, and Bits gives how many
    // were read.
    const char* body = R"(
local d = ReadBits(12)
print(d.Bf, d.Offset, d.Bit, d.Bits, hex(d.Data), at())
Seek(0) ReadBits(3) d = ReadBits(5)
print(d.Offset, d.Bit, at())
Seek(0) ReadBits(7) d = ReadBits(1)
print(d.Offset, d.Bit, at())
SetFilePosition({Offset = 0, Bit = 9}) d = ReadBits(1)
print(d.Offset, d.Bit, at())
Seek(0) d = ReadBits(64)
print(hex(d.Data), at())
Seek(1) ReadBits(4) d = PeekBits(9)
print(d.Offset, d.Bit, d.Bits, at())
)";
    // Twelve bits from 0:0 leave the cursor at 1:4. A start given as Offset 0, Bit 9 is reported
    // as Offset 1, Bit 1. Sixty-four bits take eight bytes, ending at 8:0. A peek of nine bits
    // from 1:4 leaves the cursor at 1:4.
    EXPECT_EQ(Printed(body, "\xB4\x3C\x01\x02\x03\x04\x05\xF6\x99"),
              "true\t0\t0\t12\tB40C000000000000\t1:4\n"
              "0\t3\t1:0\n"
              "0\t7\t1:0\n"
              "1\t1\t1:2\n"
              "B43C01020304" "05F6\t8:0\n"
              "1\t4\t9\t1:4");
}

// Little-endian bit streams read whole bytes as little-endian numbers, the
// most-significant-first mode as big-endian ones.
TEST(BitReading, ByteAlignedReadsInTheTwoNaturalModes) {
    const char* body = R"(
print(string.format('%X', value(ReadBits(24))))
Seek(0) Bit7First() ReverseBits(false)
print(string.format('%X', value(ReadBits(24))))
)";
    // Over bytes 12 34 56, the default mode reads 563412 and the plain Bit7First mode reads
    // 123456.
    EXPECT_EQ(Printed(body, "\x12\x34\x56"), "563412\n123456");
}

TEST(BitReading, StreamingOrderChangesOnlyOnByteBoundaries) {
    EXPECT_EQ(Printed("ReadBits(8) Bit7First() print(string.format('%X', value(ReadBits(8))))", "\x01\xB4"), "2D");
    EXPECT_EQ(ErrorOf("ReadBits(4) Bit7First()", "\x01\xB4"),
              "Bit?First(): Cannot change bit streaming order for non-byte aligned file positions");
    // Bit 8 at Offset 0 is rejected as unaligned, even though it lies on the next byte's boundary.
    EXPECT_EQ(ErrorOf("SetFilePosition({Offset = 0, Bit = 8}) Bit0First()", "\x01\xB4"),
              "Bit?First(): Cannot change bit streaming order for non-byte aligned file positions");
}

TEST(BitReading, ReverseBitsTakesTheLastArgument) {
    const char* body = R"(
ReverseBits(true, false) print(value(PeekBits(8)))
ReverseBits(false, 1) print(value(PeekBits(8)))
ReverseBits(false) ReverseBits() print(value(PeekBits(8)))
)";
    // The byte 01 reads as 128 when reversal is off and as 1 when it is on. A truthy 1 turns it
    // on, and a call with no argument also leaves it on.
    EXPECT_EQ(Printed(body, "\x01"), "128\n1\n1");
}

TEST(BitReading, CountOutsideOneToSixtyFour) {
    const char* body = R"(
for _, n in ipairs({0, -1, 65, 2^31, 2^32 + 8}) do print(select(2, pcall(ReadBits, n))) end
print(select(2, pcall(PeekBits, 65)), at())
)";
    // 2^31 and 2^32 + 8 are rejected rather than wrapped, and the failed peek leaves the cursor at
    // 0:0.
    EXPECT_EQ(Printed(body, "\x01\x02"),
              "ReadBits(0): number of bits must be in range [1...64]\n"
              "ReadBits(-1): number of bits must be in range [1...64]\n"
              "ReadBits(65): number of bits must be in range [1...64]\n"
              "ReadBits(2147483648): number of bits must be in range [1...64]\n"
              "ReadBits(4294967304): number of bits must be in range [1...64]\n"
              "ReadBits(65): number of bits must be in range [1...64]\t0:0");
    // A non-number argument raises Lua's own argument error instead of the range message.
    EXPECT_EQ(ErrorOf("ReadBits('many')", "\x01"), "bad argument #1 to 'ReadBits' (number expected, got string)");
}

// The cursor stops on the byte that was not there; a failed peek does not
// put the position back.
TEST(BitReading, EndOfFile) {
    const char* body = R"(
ReadBits(12)
print(select(2, pcall(ReadBits, 8)), at())
Seek(1) ReadBits(4)
print(select(2, pcall(PeekBits, 8)), at())
Seek(1000) print(select(2, pcall(ReadBits, 1)), at())
)";
    // After twelve bits the cursor sits at 1:4. Both the failed read and the failed peek leave it
    // at 2:0, on the missing byte. Seeking past the end succeeds, and only the read there fails.
    EXPECT_EQ(Printed(body, "\xB4\x3C"),
              "HiewRead(): read 0 byte(s) instead of 1\t2:0\n"
              "HiewRead(): read 0 byte(s) instead of 1\t2:0\n"
              "HiewRead(): read 0 byte(s) instead of 1\t1000:0");
}
