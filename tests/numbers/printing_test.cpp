// The ten output modes, the integer and real printers, and saving and
// restoring the mode.
#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <string>

#include "fieldscope_run.h"
#include "number_items.h"

namespace {

// The index is the number the module uses for each mode: Hex() saves NumType 2, and NumType 10
// gives the Str form. Entry 0 is empty only to keep that numbering.
const char* const Modes[] = {"", "Dec", "Hex", "DecHex", "HexDec", "Char", "CharDec", "CharHex", "DecChar", "HexChar", "Str"};

struct Row {
    std::string setup;  // Lua run before the call: byte order, mode
    std::string call;
    const char* styled;  // the printed line as RunResult::Styled shows it
};

// All rows run in one template, and the mode and byte order set by an earlier row stay in force.
// Each row's setup must therefore set everything it relies on. print('') ends each row's line, so
// line i of the run belongs to row i.
void ExpectRows(const std::vector<Row>& rows) {
    std::string source;
    for (const Row& row : rows) source += row.setup + " " + row.call + " print('')\n";
    RunResult run = RunTemplate(source, "");
    ASSERT_TRUE(run.ranToEnd) << run.Text();
    ASSERT_GE(run.lines.size(), rows.size()) << run.Text();
    // Only the first rows.size() lines are compared; the run may hold more.
    for (size_t i = 0; i < rows.size(); i++) EXPECT_EQ(run.Styled(i), rows[i].styled) << rows[i].setup << " " << rows[i].call;
}

// memcpy takes the double's bit pattern, and the bytes go least significant first, so rows
// printing it select Intel(). For example, 1.0 is 0x3FF0000000000000, which gives the bytes
// 0,0,0,0,0,0,0xF0,0x3F.
std::string Real64(double value) {
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    return ByteItem(LittleEndian64(bits));
}

}  // namespace

TEST(Printing, OneByteValueInEveryMode) {
    const char* expected[] = {
        "",
        "[4]65",
        "[4]0x41",
        "[4]65[3] /* 0x41 */",
        "[4]0x41[3] /* 65 */",
        "[8]'[7]A[8]'",
        "[8]'[7]A[8]'[3] /* 65 */",
        "[8]'[7]A[8]'[3] /* 0x41 */",
        "[4]65[3] /* 'A' */",
        "[4]0x41[3] /* 'A' */",
        "[8]\"[7]A[8]\"",
    };
    std::vector<Row> rows;
    // Modes and expected share one index from 1 to 10. Each row sets its mode just before printing
    // 0x41 as 65, 0x41 or 'A'. Forms that pair two show the second as a comment.
    for (int mode = 1; mode <= 10; mode++)
        rows.push_back({std::string(Modes[mode]) + "()", "PrintUI8(" + ByteItem({0x41}) + ")", expected[mode]});
    ExpectRows(rows);
}

TEST(Printing, IntegerFormsOverWidthsAndSigns) {
    std::string bFF = ByteItem({0xFF}), b80 = ByteItem({0x80}), f15 = BitItem(4, 15);
    std::string all64 = ByteItem({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    // Signed printers extend the item's own top bit to the printed width. One byte 0x80 prints
    // -128 through PrintI16, or 0xff80 in hex, and the 4-bit 15 prints -1. Unsigned hex is padded
    // to the full width. Motorola bytes 1 to 8 read as 0x0102030405060708 = 72623859790382856.
    ExpectRows({
        {"Dec()", "PrintI8(" + bFF + ")", "[4]-1"},
        {"Hex()", "PrintI8(" + bFF + ")", "[4]0xff"},
        {"Dec()", "PrintUI8(" + bFF + ")", "[4]255"},
        {"Dec()", "PrintI16(" + b80 + ")", "[4]-128"},
        {"Hex()", "PrintI16(" + b80 + ")", "[4]0xff80"},
        {"Dec()", "PrintUI16(" + b80 + ")", "[4]128"},
        {"Hex()", "PrintUI16(" + b80 + ")", "[4]0x0080"},
        {"Dec()", "PrintI16(" + f15 + ")", "[4]-1"},
        {"Dec()", "PrintUI16(" + f15 + ")", "[4]15"},
        {"HexDec()", "PrintI32(" + ByteItem({0xFF, 0xFF, 0xFF, 0xFF}) + ")", "[4]0xffffffff[3] /* -1 */"},
        {"DecHex()", "PrintUI32(" + ByteItem({0xFF, 0xFF, 0xFF, 0xFF}) + ")", "[4]4294967295[3] /* 0xffffffff */"},
        {"DecHex()", "PrintI64(" + all64 + ")", "[4]-1[3] /* 0xffffffffffffffff */"},
        {"DecHex()", "PrintUI64(" + all64 + ")", "[4]18446744073709551615[3] /* 0xffffffffffffffff */"},
        {"Dec()", "PrintI64(" + ByteItem({0, 0, 0, 0, 0, 0, 0, 0x80}) + ")", "[4]-9223372036854775808"},
        {"HexDec()", "PrintI64(" + b80 + ")", "[4]0xffffffffffffff80[3] /* -128 */"},
        {"Hex()", "PrintUI64(" + ByteItem({1, 2, 3}) + ")", "[4]0x0000000000030201"},
        {"Motorola() Dec()", "PrintUI64(" + ByteItem({1, 2, 3, 4, 5, 6, 7, 8}) + ")", "[4]72623859790382856"},
    });
}

TEST(Printing, CharacterAndStringForms) {
    std::string riff = ByteItem({0x52, 0x49, 0x46, 0x46});
    // In Intel order, "RIFF" reads as 0x46464952 = 1179011410. Char writes the number's bytes from
    // the most significant down, giving FFIR, while Str writes them from the least significant up,
    // giving RIFF. Motorola swaps both. Bytes that don't print are written as escapes such as \x00
    // or \n.
    ExpectRows({
        {"Intel() Dec()", "PrintUI32(" + riff + ")", "[4]1179011410"},
        {"Intel() Char()", "PrintUI32(" + riff + ")", "[8]'[7]FFIR[8]'"},
        {"Intel() Str()", "PrintUI32(" + riff + ")", "[8]\"[7]RIFF[8]\""},
        {"Motorola() Dec()", "PrintUI32(" + riff + ")", "[4]1380533830"},
        {"Motorola() Char()", "PrintUI32(" + riff + ")", "[8]'[7]RIFF[8]'"},
        {"Motorola() Str()", "PrintUI32(" + riff + ")", "[8]\"[7]FFIR[8]\""},
        // Leading zero bytes are dropped, inner ones kept, zero keeps one.
        {"Intel() Char()", "PrintUI16(" + ByteItem({0x41, 0}) + ")", "[8]'[7]A[8]'"},
        {"Intel() Str()", "PrintUI16(" + ByteItem({0x41, 0}) + ")", "[8]\"[7]A\\x00[8]\""},
        {"Motorola() Char()", "PrintUI32(" + ByteItem({0x41, 0, 0x42}) + ")", "[8]'[7]A\\x00B[8]'"},
        {"Intel() Char()", "PrintUI8(" + ByteItem({0}) + ")", "[8]'[7]\\x00[8]'"},
        {"Intel() Char()", "PrintUI8(" + ByteItem({0x0A}) + ")", "[8]'[7]\\n[8]'"},
        {"Intel() DecChar()", "PrintUI32(" + ByteItem({0, 0, 0, 0}) + ")", "[4]0[3] /* '\\x00' */"},
        // Sign-extension bytes show in both forms.
        {"Intel() Str()", "PrintI16(" + ByteItem({0x80}) + ")", "[8]\"[7]\\x80\\xff[8]\""},
        {"Intel() Char()", "PrintI16(" + ByteItem({0x41}) + ")", "[8]'[7]A[8]'"},
        // Quotes and backslashes inside the comment form.
        {"Motorola() HexChar()", "PrintUI16(" + ByteItem({0x27, 0x22}) + ")", "[4]0x2722[3] /* '\\'\\\"' */"},
        {"Motorola() CharHex()", "PrintUI32(" + ByteItem({0x41, 0x42, 0x43, 0x44}) + ")",
         "[8]'[7]ABCD[8]'[3] /* 0x41424344 */"},
        {"Motorola() Str()", "PrintUI64(" + ByteItem({9, 0x5C, 0x0D, 0x07, 0x08, 0x0B, 0x0C, 0x7F}) + ")",
         "[8]\"[7]\\x7f\\f\\v\\b\\a\\r\\\\t[8]\""},
        {"Intel() Str()", "PrintUI8(" + ByteItem({'"'}) + ")", "[8]\"[7]\\\"[8]\""},
    });
}

TEST(Printing, RealsAreDecimalInEveryMode) {
    // Reals print with at most 14 significant digits whatever the mode. For example, 1/3 prints
    // 0.33333333333333, and 999999999999999 rounds up to 1e+15. Infinities and NaN print as inf
    // and nan with their sign, and -0 keeps its sign.
    ExpectRows({
        {"Intel() Str()", "PrintR32(" + ByteItem({0x00, 0x00, 0x80, 0x3F}) + ")", "[4]1"},
        {"Intel() CharHex()", "PrintR32(" + ByteItem({0xCD, 0xCC, 0xCC, 0x3D}) + ")", "[4]0.10000000149012"},
        {"Intel() HexDec()", "PrintR64(" + Real64(1.0 / 3) + ")", "[4]0.33333333333333"},
        {"Intel() Dec()", "PrintR64(" + Real64(1e15) + ")", "[4]1e+15"},
        {"Intel() Dec()", "PrintR64(" + Real64(99999999999999.0) + ")", "[4]99999999999999"},
        {"Intel() Dec()", "PrintR64(" + Real64(999999999999999.0) + ")", "[4]1e+15"},
        // An exact tie between 14-digit neighbours goes to the even one.
        {"Intel() Dec()", "PrintR64(" + Real64(123456789012345.0) + ")", "[4]1.2345678901234e+14"},
        {"Intel() Dec()", "PrintR64(" + Real64(0.0001) + ")", "[4]0.0001"},
        {"Intel() Dec()", "PrintR64(" + Real64(-1.5e-5) + ")", "[4]-1.5e-05"},
        {"Intel() Dec()", "PrintR64(" + Real64(-2.5) + ")", "[4]-2.5"},
        {"Intel() Dec()", "PrintR64(" + Real64(1e100) + ")", "[4]1e+100"},
        {"Intel() Dec()", "PrintR64(" + Real64(1.7976931348623157e308) + ")", "[4]1.7976931348623e+308"},
        {"Intel() Dec()", "PrintR64(" + Real64(4.9406564584124654e-324) + ")", "[4]4.9406564584125e-324"},
        {"Intel() Dec()", "PrintR64(" + Real64(-0.0) + ")", "[4]-0"},
        {"Intel() Dec()", "PrintR64(" + Real64(INFINITY) + ")", "[4]inf"},
        {"Intel() Dec()", "PrintR64(" + Real64(-INFINITY) + ")", "[4]-inf"},
        {"Intel() Dec()", "PrintR64(" + Real64(std::nan("")) + ")", "[4]nan"},
        {"Intel() Dec()", "PrintR64(" + Real64(-std::nan("")) + ")", "[4]-nan"},
        {"Motorola() Dec()", "PrintR80(" + ByteItem({0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}) + ")", "[4]1"},
        {"Intel() Dec()", "PrintR80(" + ByteItem({0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x7F}) + ")", "[4]inf"},
    });
}

namespace {

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The old value is copied before setenv can overwrite it. had_ tells the destructor to
        // unset a variable that did not exist instead of setting it empty.
        const char* before = getenv(name);
        had_ = before != nullptr;
        if (had_) saved_ = before;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_) setenv(name_, saved_.c_str(), 1); else unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object, as string literals do.
    const char* name_;
    bool had_;
    std::string saved_;
};

}  // namespace

TEST(Printing, RealTextIgnoresTheLocaleDecimalSeparator) {
    // The module selects the user's locale when it loads; a locale with a
    // decimal comma must not turn 2.5 into 2,5. Built here when the system
    // has none installed.
    TempFolder folder;
    // localedef writes the locale into the temporary folder. LOCPATH then points the C library
    // there, so nothing is installed system-wide.
    std::string build = "localedef -i de_DE -f UTF-8 " + folder.Path() + "/de_DE.UTF-8 >/dev/null 2>&1";
    if (system(build.c_str()) != 0) GTEST_SKIP() << "cannot build a locale with a decimal comma";
    RunResult run;
    {
        ScopedEnv path("LOCPATH", folder.Path());
        ScopedEnv all("LC_ALL", "de_DE.UTF-8");
        // An empty name makes setlocale read LC_ALL from the environment. The comma check confirms
        // that the locale really uses one, so a pass means something.
        ASSERT_NE(setlocale(LC_ALL, ""), nullptr);
        ASSERT_STREQ(localeconv()->decimal_point, ",");
        run = RunTemplate("PrintR64(" + Real64(2.5) + ") print('') PrintR32(" +
                              ByteItem({0xCD, 0xCC, 0xCC, 0x3D}) + ") print('') PrintR64(" + Real64(-1.5e-7) + ")",
                          "");
    }
    // The locale is process-wide, and ScopedEnv restores only the environment, so it is set back
    // to C for later tests.
    setlocale(LC_ALL, "C");
    EXPECT_EQ(run.Text(), "2.5\n0.10000000149012\n-1.5e-07");
}

// Hex() saves as NumType 2, and restoring it after Char() brings hex back. NumType 11, NumType 0
// and a non-table are each rejected with the same message. With a second argument, the mode comes
// from that argument: {NumType=2}, 7 selects CharHex.
TEST(Printing, SaveAndRestoreTheMode) {
    std::string a = ByteItem({0x41});
    RunResult run = RunTemplate(
        "Hex() local saved = SaveNumberOutputMode() print(saved.NumType)\n"
        "Char() RestoreNumberOutputMode(saved) PrintUI8(" + a + ") print('')\n"
        // A failed restore leaves the mode as it was.
        "print(pcall(RestoreNumberOutputMode, {NumType=11})) PrintUI8(" + a + ") print('')\n"
        "print(pcall(RestoreNumberOutputMode, {NumType=0}))\n"
        "print(pcall(RestoreNumberOutputMode, 3))\n"
        // A second argument is where the mode is read from.
        "RestoreNumberOutputMode({NumType=2}, 7) PrintUI8(" + a + ") print('')\n"
        "RestoreNumberOutputMode({NumType=10}) PrintUI8(" + a + ") print('')\n",
        "");
    ASSERT_TRUE(run.ranToEnd) << run.Text();
    EXPECT_EQ(run.Text(),
              "2\n0x41\n"
              "false\tRestoreNumberOutputMode(): invalid argument\n0x41\n"
              "false\tRestoreNumberOutputMode(): invalid argument\n"
              "false\tRestoreNumberOutputMode(): invalid argument\n"
              "'A' /* 0x41 */\n\"A\"\n");
    // An empty table fails with the interpreter's error at index 2, while no argument fails the
    // module's own check.
    RunResult empty = RunTemplate("RestoreNumberOutputMode({})", "");
    EXPECT_EQ(empty.LastLine().text, "bad argument #2 to 'RestoreNumberOutputMode' (number expected, got nil)");
    RunResult none = RunTemplate("RestoreNumberOutputMode()", "");
    EXPECT_EQ(none.LastLine().text, "RestoreNumberOutputMode(): invalid argument");
}
