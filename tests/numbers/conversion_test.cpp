// Data items to numbers: widths, signs, byte orders, the 80-bit format, and
// every check in its order.
#include <gtest/gtest.h>

#include "fieldscope_run.h"
#include "number_items.h"

namespace {

struct Row {
    const char* order;  // "Intel" or "Motorola"
    std::string call;   // a Lua expression
    const char* expected;
};

// Runs every row in one template, one printed line per row.
void ExpectRows(const std::vector<Row>& rows) {
    std::string source;
    for (const Row& row : rows) source += std::string(row.order) + "() print(" + row.call + ")\n";
    RunResult run = RunTemplate(source, "");
    ASSERT_TRUE(run.ranToEnd) << run.Text();
    ASSERT_EQ(run.lines.size(), rows.size() + 1) << run.Text();
    for (size_t i = 0; i < rows.size(); i++)
        EXPECT_EQ(run.lines[i].text, rows[i].expected) << rows[i].order << " " << rows[i].call;
}

// The last listing line of a template that is expected to fail.
std::string ErrorOf(const std::string& source) {
    RunResult run = RunTemplate(source, "");
    EXPECT_FALSE(run.ranToEnd) << source;
    return run.LastLine().text;
}

}  // namespace

TEST(Conversion, IntegersOverWidthsSignsAndByteOrders) {
    std::string b1234 = ByteItem({0x12, 0x34});
    std::string b80 = ByteItem({0x80});
    std::string bFF = ByteItem({0xFF});
    std::string b8 = ByteItem({1, 2, 3, 4, 5, 6, 7, 8});
    ExpectRows({
        {"Intel", "ToUI16(" + b1234 + ")", "13330"},
        {"Motorola", "ToUI16(" + b1234 + ")", "4660"},
        {"Motorola", "ToUI32(" + b1234 + ")", "4660"},
        {"Motorola", "ToI16(" + ByteItem({0xFF, 0xFE}) + ")", "-2"},
        // Bit fields ignore the byte order.
        {"Intel", "ToUI16(" + BitItem(12, 0xABC) + ")", "2748"},
        {"Motorola", "ToUI16(" + BitItem(12, 0xABC) + ")", "2748"},
        // The sign comes from the item's own top bit.
        {"Intel", "ToI8(" + BitItem(4, 8) + ")", "-8"},
        {"Intel", "ToUI8(" + BitItem(4, 8) + ")", "8"},
        {"Intel", "ToI16(" + b80 + ")", "-128"},
        {"Intel", "ToUI16(" + b80 + ")", "128"},
        {"Intel", "ToI32(" + bFF + ")", "-1"},
        {"Intel", "ToUI32(" + bFF + ")", "255"},
        {"Intel", "ToI32(" + BitItem(17, 0x10000) + ")", "-65536"},
        {"Intel", "ToI32(" + ByteItem({0xFF, 0xFF, 0xFF, 0x7F}) + ")", "2147483647"},
        {"Intel", "ToI32(" + ByteItem({0x01, 0x00, 0x00, 0x80}) + ")", "-2147483647"},
        {"Intel", "ToUI32(" + ByteItem({0xFF, 0xFF, 0xFF, 0xFF}) + ")", "-1"},
        {"Intel", "ToUI32(" + ByteItem({0x00, 0x00, 0x00, 0x80}) + ")", "-2147483648"},
        // 64 bits: low half first, each as a signed 32-bit pattern.
        {"Intel", "ToI64(" + b80 + ")", "-128\t-1"},
        {"Intel", "ToUI64(" + b80 + ")", "128\t0"},
        {"Intel", "ToUI64(" + b8 + ")", "67305985\t134678021"},
        {"Motorola", "ToI64(" + b8 + ")", "84281096\t16909060"},
        {"Intel", "ToI64(" + BitItem(64, ~0ull) + ")", "-1\t-1"},
        {"Intel", "ToUI64(" + BitItem(40, 0xFFFFFFFFFFull) + ")", "-1\t255"},
        {"Intel", "ToI64(" + BitItem(40, 0xFFFFFFFFFFull) + ")", "-1\t-1"},
        // A number as Data is read as its text, "12".
        {"Intel", "ToUI16({Bits=16, Data=12})", "12849"},
        // The item is the last argument.
        {"Intel", "ToUI8(5, " + b80 + ")", "128"},
    });
}

// A template may build a bit field whose Data holds bits above its width;
// the narrow functions keep to their range and agree with the printers.
TEST(Conversion, NarrowResultsStayInTheirRange) {
    std::string ab = "{Bf=true, Bits=8, Data=\"AB\\0\\0\\0\\0\\0\\0\"}";
    ExpectRows({
        {"Intel", "ToUI8(" + ab + ")", "65"},
        {"Intel", "ToI8(" + ab + ")", "65"},
        {"Intel", "ToI8(" + BitItem(8, 0x42C1) + ")", "-63"},
        {"Intel", "ToI8(" + BitItem(4, 0xF1) + ")", "-15"},
        {"Intel", "ToUI8(" + BitItem(4, 0xF1) + ")", "241"},
        {"Intel", "ToUI16(" + BitItem(16, 0x12345678) + ")", "22136"},
        {"Intel", "ToI16(" + BitItem(16, 0x1234F678) + ")", "-2440"},
        {"Intel", "ToI16(" + BitItem(12, 0xFFF0800) + ")", "-2048"},
        {"Intel", "ToUI16(" + BitItem(12, 0xFFF0800) + ")", "2048"},
    });
    RunResult run = RunTemplate("PrintUI8(" + ab + ") print() PrintI8(" + BitItem(4, 0xF1) + ")", "");
    EXPECT_EQ(run.Text(), "65\n-15");
}

TEST(Conversion, Reals) {
    ExpectRows({
        {"Intel", "ToR32(" + ByteItem({0x00, 0x00, 0x80, 0x3F}) + ")", "1"},
        {"Motorola", "ToR32(" + ByteItem({0x3F, 0x80, 0x00, 0x00}) + ")", "1"},
        {"Intel", "ToR32(" + BitItem(32, 0xC0490FDB) + ")", "-3.1415927410126"},
        {"Intel", "ToR32(" + ByteItem({0x01, 0x00, 0x00, 0x00}) + ")", "1.4012984643248e-45"},
        {"Intel", "ToR64(" + ByteItem({0, 0, 0, 0, 0, 0, 0xF0, 0x3F}) + ")", "1"},
        {"Motorola", "ToR64(" + ByteItem({0xC0, 0x24, 0, 0, 0, 0, 0, 0}) + ")", "-10"},
        {"Intel", "ToR64(" + BitItem(64, 0x7FF0000000000000ull) + ")", "inf"},
    });
}

TEST(Conversion, Real80AtItsEdges) {
    // Significand (with its integer bit) and sign/exponent word, as x87 stores them.
    auto real80 = [](uint64_t significand, uint16_t word, bool motorola = false) {
        std::vector<uint8_t> bytes = LittleEndian64(significand);
        bytes.push_back((uint8_t)word);
        bytes.push_back((uint8_t)(word >> 8));
        if (motorola) std::reverse(bytes.begin(), bytes.end());
        return "ToR80(" + ByteItem(bytes) + ")";
    };
    const uint64_t one = 1ull << 63;
    ExpectRows({
        {"Intel", real80(one, 0x3FFF), "1"},
        {"Motorola", real80(one, 0x3FFF, true), "1"},
        {"Intel", real80(one, 0xBFFF), "-1"},
        {"Intel", real80(0xC000000000000000ull, 0x4000), "3"},
        {"Intel", real80(0, 0), "0"},
        {"Intel", "1 / " + real80(0, 0x8000), "-inf"},
        {"Intel", real80(one, 0x7FFF), "inf"},
        {"Intel", real80(one, 0xFFFF), "-inf"},
        {"Intel", "(function(v) return v ~= v end)(" + real80(0xC000000000000000ull, 0x7FFF) + ")", "true"},
        // Largest double exactly; one more bit rounds beyond it.
        {"Intel", real80(0xFFFFFFFFFFFFF800ull, 0x43FE), "1.7976931348623e+308"},
        {"Intel", real80(~0ull, 0x43FE), "inf"},
        {"Intel", real80(one, 0x7FFE), "inf"},
        // Ties to even: 1 + 2^-53 stays 1, 1 + 3 * 2^-53 becomes 1 + 2^-51.
        {"Intel", real80(0x8000000000000400ull, 0x3FFF) + " == 1", "true"},
        {"Intel", real80(0x8000000000000C00ull, 0x3FFF) + " == 1 + 2^-51", "true"},
        // Double subnormals: 2^-1074 exactly, half of it rounds to even 0,
        // a bit more than half rounds up.
        {"Intel", real80(one, 0x3FFF - 1074), "4.9406564584125e-324"},
        {"Intel", real80(one, 0x3FFF - 1075), "0"},
        {"Intel", real80(one + 1, 0x3FFF - 1075), "4.9406564584125e-324"},
        {"Intel", real80(0xC000000000000000ull, 0x3FFF - 1040) + " == 3 * 2^-1041", "true"},
        // 80-bit denormals lie far below the double range.
        {"Intel", real80(1, 0), "0"},
        // An unnormal is taken by the plain formula.
        {"Intel", real80(0x4000000000000000ull, 0x3FFF), "0.5"},
    });
}

TEST(Conversion, ByteOrderAndModeLastWhileTheModuleStaysLoaded) {
    RunOptions keep;
    keep.keepModule = true;
    RunResult first = RunTemplate("Motorola() Hex()", "", keep);
    ASSERT_TRUE(first.ranToEnd);
    RunResult second = RunTemplate("print(ToUI16(" + ByteItem({0x12, 0x34}) + ")) PrintUI8(" + ByteItem({0x41}) + ")", "");
    EXPECT_EQ(second.Text(), "4660\n0x41");
    // A fresh load starts with Intel order and decimal output.
    RunResult fresh = RunTemplate("print(ToUI16(" + ByteItem({0x12, 0x34}) + ")) PrintUI8(" + ByteItem({0x41}) + ")", "");
    EXPECT_EQ(fresh.Text(), "13330\n65");
}

TEST(Conversion, ChecksInOrderWithTheirMessages) {
    struct Case {
        std::string call;
        const char* message;
    };
    std::string b2 = ByteItem({1, 2});
    std::vector<Case> cases = {
        {"ToI8(" + BitItem(12, 0) + ")", "ToI8: original data (12 bits) is wider than requested (8 bits)"},
        {"ToR32(" + b2 + ")", "ToR32: data must be 32 bits wide"},
        {"ToR32(" + BitItem(64, 0) + ")", "ToR32: original data (64 bits) is wider than requested (32 bits)"},
        {"ToR64(" + BitItem(32, 0) + ")", "ToR64: data must be 64 bits wide"},
        {"ToUI8({Bits=0, Data=''})", "ToUI8: invalid data (0 bits)"},
        // The 64-bit limit comes before the function's own width.
        {"ToI8({Bits=72, Data=''})", "ToI8: cannot convert 72 bits wide data to number. 64 bits is the maximum"},
        {"ToUI64({Bits=65, Data=''})", "ToUI64: cannot convert 65 bits wide data to number. 64 bits is the maximum"},
        {"ToUI32({Bits=4294967295, Data=''})",
         "ToUI32: cannot convert -1 bits wide data to number. 64 bits is the maximum"},
        // Width checks come before Data is looked at.
        {"ToI16({Bits=24})", "ToI16: original data (24 bits) is wider than requested (16 bits)"},
        {"ToUI16({Bits=12, Data='ab'})", "ToUI16: invalid number of bits (12) in byte sequence"},
        {"ToUI16({Bits=16, Data='abc'})", "ToUI16: size of data differs from size indicated in header"},
        {"ToUI16({Bits=16, Data=''})", "ToUI16: size of data differs from size indicated in header"},
        {"ToUI32({Bf=true, Bits=32, Data='1234567'})", "ToUI32: invalid bit sequence"},
        {"ToI8('x')", "ToI8: table expected"},
        {"ToI8(" + ByteItem({1}) + ", 5)", "ToI8: table expected"},
        {"ToI8()", "ToI8: table expected"},
        {"ToR80(" + BitItem(64, 0) + ")", "ToR80: 80 bits wide data expected"},
        {"ToR80({Bits=80, Data='123456789'})", "ToR80: size of data differs from size indicated in header"},
        {"ToR80(7)", "ToR80: table expected"},
        {"PrintUI8(" + BitItem(12, 0) + ")", "PrintUI8: original data (12 bits) is wider than requested (8 bits)"},
        {"PrintR80({Bits=79, Data=''})", "PrintR80: 80 bits wide data expected"},
        // Missing or mistyped fields: the interpreter's own argument errors.
        {"ToUI8({Data='a'})", "bad argument #-1 to 'ToUI8' (number expected, got nil)"},
        {"ToUI8({Bits='x', Data='a'})", "bad argument #-1 to 'ToUI8' (number expected, got string)"},
        {"ToUI8({Bits=8})", "bad argument #-1 to 'ToUI8' (string expected, got nil)"},
        {"ToUI8({Bits=8, Data={}})", "bad argument #-1 to 'ToUI8' (string expected, got table)"},
        {"ToR80({Data='1234567890'})", "bad argument #-1 to 'ToR80' (number expected, got nil)"},
        {"ToR80({Bits=80})", "bad argument #-1 to 'ToR80' (string expected, got nil)"},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.call), c.message) << c.call;
}

TEST(Conversion, FailedPrinterAppendsNothing) {
    RunResult run = RunTemplate("PrintUI16(" + ByteItem({0x41, 0}) + ") PrintUI8(" + ByteItem({1, 2}) + ")", "");
    ASSERT_FALSE(run.ranToEnd);
    EXPECT_EQ(run.Styled(0), "[4]65");
}
