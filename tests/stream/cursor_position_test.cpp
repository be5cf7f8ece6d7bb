// Placing and moving the cursor: positions, seeks, skips, alignment, the
// distance to the end of the file, and offsets of 2^31 and more.
#include "stream_test_support.h"

// Trace on the 16-byte file: Seek(5) ReadBits(3) leaves 5:3, and the relative Seek(10, true) lands
// on 15:0, so a seek drops the bit index. SetFilePosition keeps Bit = 12 as given, yet the item
// read there reports 11 and 4, which is 10 bytes plus 12 bits carried into whole bytes. A
// ReadBytes item serves as a position table, extra arguments change nothing (3:2), and a position
// table has exactly the keys Bit and Offset.
TEST(CursorPosition, PositionTablesAndSeeks) {
    const char* body = R"(
print(at())
Seek(5) ReadBits(3) Seek(10, true) print(at())
Seek(7, false) print(at())
SetFilePosition({Offset = 10, Bit = 12}) print(at())
local d = ReadBits(1) print(d.Offset, d.Bit)
Seek(2) local item = ReadBytes(2) ReadBits(5) SetFilePosition(item) print(at())
SetFilePosition({Offset = 3, Bit = 2}, 'extra', 99) print(at())
local t = {} for k in pairs(GetFilePosition()) do t[#t + 1] = k end table.sort(t) print(table.concat(t, ','))
)";
    EXPECT_EQ(Printed(body, "0123456789ABCDEF"),
              "0:0\n15:0\n7:0\n10:12\n11\t4\n2:0\n3:2\nBit,Offset");
}

// Position, streaming order and reversal start afresh with each invocation
// of a module that stays loaded.
TEST(CursorPosition, EachInvocationStartsAFreshCursor) {
    // The first run ends at 6:3 after switching to top-bit-first order. The second run uses
    // default options and still reads 12 bits bottom bit first from B4 3C: all of 0xB4 plus the
    // low nibble C of 0x3C gives 0xCB4, starting at 0:0.
    RunOptions keep;
    keep.keepModule = true;
    EXPECT_EQ(Printed("Seek(5) ReadBits(8) Bit7First() ReverseBits(false) ReadBits(3) print(at())", "0123456789", keep),
              "6:3");
    EXPECT_EQ(Printed("print(at(), string.format('%X', value(ReadBits(12))))", "\xB4\x3C"), "0:0\tCB4");
}

// A non-table argument, or none at all, fails with the SetPosition() message. The table's Offset
// and Bit are checked as arguments #2 and #3. Called through pcall, the function's name shows as
// '?'.
TEST(CursorPosition, SetFilePositionErrors) {
    EXPECT_EQ(ErrorOf("SetFilePosition(5)", "AB"), "SetPosition(): invalid argument");
    EXPECT_EQ(ErrorOf("SetFilePosition()", "AB"), "SetPosition(): invalid argument");
    EXPECT_EQ(ErrorOf("SetFilePosition({Bit = 1})", "AB"),
              "bad argument #2 to 'SetFilePosition' (number expected, got nil)");
    // The offset is already set when the missing bit index is refused.
    EXPECT_EQ(Printed("print(select(2, pcall(SetFilePosition, {Offset = 10})), at())", "AB"),
              "bad argument #3 to '?' (number expected, got nil)\t10:0");
    EXPECT_EQ(ErrorOf("Seek('x')", "AB"), "bad argument #1 to 'Seek' (number expected, got string)");
}

// Before the base, far past the end, and offsets with bit 31 set: all are
// 32-bit patterns that templates see as signed numbers and hand back as is.
TEST(CursorPosition, OffsetsWrapAsThirtyTwoBitPatterns) {
    // The run starts at file offset 8, so Seek(-4) reaches file byte 4: 12 of the 16 bytes remain
    // and the byte read is '4', which is 52. 0x80000000 reads back as -2147483648 and round-trips
    // through SetFilePosition. 0xFFFFFFFF is -1, -1 + 2 is 1, and 2^32 + 3 wraps to 3.
    const char* body = R"(
Seek(-4) print(at(), BytesTillEOF(), value(ReadBits(8)))
Seek(0x80000000) local p = GetFilePosition() print(p.Offset, BytesTillEOF())
Seek(0) SetFilePosition(p) print(at())
Seek(0xFFFFFFFF) print(at())
Seek(-1) Seek(2, true) print(at())
Seek(2^32 + 3) print(at())
SetFilePosition({Offset = -8, Bit = 0}) print(at())
)";
    RunOptions options;
    options.offset = 8;
    EXPECT_EQ(Printed(body, "0123456789ABCDEF", options),
              "-4:0\t12\t52\n"
              "-2147483648\t0\n"
              "-2147483648:0\n"
              "-1:0\n"
              "1:0\n"
              "3:0\n"
              "-8:0");
}

// On "ABCD", the cursor at 3:3 still counts its partly read byte, so 4 - 3 = 1. A cursor at or
// past the end gives 0, never a negative count.
TEST(CursorPosition, BytesTillEOF) {
    const char* body = R"(
print(BytesTillEOF()) Seek(3) ReadBits(3) print(BytesTillEOF())
Seek(4) print(BytesTillEOF()) Seek(5000) print(BytesTillEOF())
)";
    EXPECT_EQ(Printed(body, "ABCD"), "4\n1\n0\n0");
}

// Alignment rounds up relative to the start: 5 becomes 8, 8 stays, 8:3 becomes 9:0 even for
// Align(1), 8:11 is bit 19 and becomes 10, and -3 becomes 0. A partial byte is rounded up before
// the power-of-two check, so the refused Align(3) and Align(0) still leave 1:0. Aligning 3 to 2^31
// succeeds and yields the 0x80000000 pattern.
TEST(CursorPosition, Align) {
    const char* body = R"(
Seek(5) Align(4) print(at())
Align(4) print(at())
ReadBits(3) Align(1) print(at())
SetFilePosition({Offset = 8, Bit = 11}) Align(2) print(at())
Seek(-3) Align(4) print(at())
Seek(0) ReadBits(3) print(select(2, pcall(Align, 3)), at())
print(select(2, pcall(Align, 0)), at())
Seek(3) print(select(2, pcall(Align, 0x80000000)), at())
)";
    EXPECT_EQ(Printed(body, "0123456789"),
              "8:0\n8:0\n9:0\n10:0\n0:0\n"
              "Align(): alignment must be power of 2\t1:0\n"
              "Align(): alignment must be power of 2\t1:0\n"
              "nil\t-2147483648:0");
    EXPECT_EQ(ErrorOf("Align()", "AB"), "bad argument #1 to 'Align' (number expected, got no value)");
}

// Skipped bits add to the bit index, then carry into bytes: 1:6 plus 13 is bit 19, giving 3:3, and
// 1:10 plus 1 is bit 11, giving 2:3. A backward skip past offset 0 is refused and leaves the
// cursor where it was (0:3, 5:0). SkipBytes keeps the bit index, so 5:3 becomes 7:3. Forward skips
// are not bounded by the end: 1000 goes to 1006:1.
TEST(CursorPosition, SkipBitsAndBytes) {
    const char* body = R"(
ReadBits(3) SkipBits(-3) print(at())
ReadBits(3) print(select(2, pcall(SkipBits, -4)), at())
Seek(1) ReadBits(6) SkipBits(13) print(at())
SkipBits(0) print(at())
SetFilePosition({Offset = 1, Bit = 10}) SkipBits(1) print(at())
Seek(5) SkipBytes(-5) print(at())
Seek(5) print(select(2, pcall(SkipBytes, -6)), at())
ReadBits(3) SkipBytes(2) print(at())
print(select(2, pcall(SkipBits, -2^31)), select(2, pcall(SkipBytes, -2^31)))
Seek(1000) SkipBytes(5) SkipBits(9) print(at())
Seek(-1) SkipBytes(1) print(at())
)";
    EXPECT_EQ(Printed(body, "0123456789"),
              "0:0\n"
              "SkipBits(): skipping 4 bits backward would get across the beginning of file or selection\t0:3\n"
              "3:3\n3:3\n"
              "2:3\n"
              "0:0\n"
              "SkipBytes(): skipping 6 bytes backward would get across the beginning of file or selection\t5:0\n"
              "7:3\n"
              "SkipBits(): skipping 2147483648 bits backward would get across the beginning of file or selection\t"
              "SkipBytes(): skipping 2147483648 bytes backward would get across the beginning of file or selection\n"
              "1006:1\n"
              "0:0");
    EXPECT_EQ(ErrorOf("SkipBytes(nil)", "AB"), "bad argument #1 to 'SkipBytes' (number expected, got nil)");
}

// Each listing line carries the offset at which it began; the first one is
// tagged when the listing starts.
TEST(CursorPosition, ListingLinesCarryTheirRecordsOffsets) {
    TempFolder folder;
    std::string script = folder.Write("records.lua",
                                      "while BytesTillEOF() > 0 do\n"
                                      "  local r = ReadBytes(4)\n"
                                      "  print(r.Data)\n"
                                      "end\n");
    std::string file = folder.Write("records.bin", "AAAABBBBCCCC");
    // --templates makes the temp folder the templates folder, and -t picks the script in it. The
    // loop stops once BytesTillEOF reaches 0 after the third ReadBytes(4), so exactly three record
    // lines are expected.
    CommandResult result = RunCommand({"--templates", folder.Path(), "-t", script, "--format", "json", file});
    ASSERT_EQ(result.status, 0) << result.err;
    // Lines are matched as raw JSON substrings, so key order and spacing must match the output
    // exactly.
    EXPECT_NE(result.out.find("{\"line\": 1, \"offset\": 0, \"level\": 0, \"header\": false, \"text\": \"AAAA\""),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("{\"line\": 2, \"offset\": 4, \"level\": 0, \"header\": false, \"text\": \"BBBB\""),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("{\"line\": 3, \"offset\": 8, \"level\": 0, \"header\": false, \"text\": \"CCCC\""),
              std::string::npos)
        << result.out;
}

// UpdateAddress re-tags the caret's line with where the cursor now is.
TEST(CursorPosition, UpdateAddressTagsTheCaretLine) {
    // The print runs at offset 0, so the first line keeps offset 0. After Seek(0x40),
    // UpdateAddress re-tags the second line with 0x40.
    RunResult run = RunTemplate("print('header') Seek(0x40) UpdateAddress('ignored')", "AB");
    ASSERT_TRUE(run.ranToEnd) << run.Text();
    ASSERT_EQ(run.lines.size(), 2u);
    EXPECT_EQ(run.lines[0].offset, 0);
    EXPECT_EQ(run.lines[1].offset, 0x40);
}
