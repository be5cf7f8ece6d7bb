/*
 * Runs small Lua templates through RunTemplate and checks what they print into the listing: the
 * top-of-stack printers, quoting and escaping of every byte value, the 512-byte cut, column
 * alignment, line removal, style colours, the address margin and argument errors. ExpectLines puts
 * one case on each template line and ends it with CrLf(), so listing line i answers case i. The
 * expected Styled() strings write each style run as its number in brackets followed by its text.
 */
#include <ctype.h>
#include <stdio.h>

#include <gtest/gtest.h>

#include "fieldscope_run.h"
#include "glyphon.h"

namespace {

// Each case is one listing line made by one template line.
struct LineCase {
    // Lua text of one template line; ExpectLines appends the CrLf() that ends it.
    const char* lua;
    // Expected Styled() form of that listing line, e.g. "[4]42" for PrintNumber(42); it is empty
    // when the call prints nothing, as with PrintPunctuation('').
    const char* styled;
};

void ExpectLines(const std::vector<LineCase>& cases) {
    std::string source;
    for (const LineCase& c : cases) source += std::string(c.lua) + " CrLf()\n";
    RunResult run = RunTemplate(source, "");
    ASSERT_TRUE(run.ranToEnd) << run.Text();
    // Only the first cases.size() lines are compared, so any lines after them do not fail the
    // test.
    ASSERT_GE(run.lines.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(run.Styled(i), cases[i].styled) << cases[i].lua;
}

// Only the top of the Lua stack is printed: PrintNumber('a', 'b') gives "b" and
// PrintPunctuation('{', '};') gives "};". PrintNumber takes strings as well as numbers and prints
// them in style 4, while punctuation prints in style 8.
TEST(PlainText, TopOfStackPrinters) {
    ExpectLines({
        {"PrintNumber(42)", "[4]42"},
        {"PrintNumber('a', 'b')", "[4]b"},
        {"PrintNumber(-1.5)", "[4]-1.5"},
        {"PrintPunctuation('{', '};')", "[8]};"},
        {"PrintPunctuation('')", ""},
        {"PrintNumber('x') PrintPunctuation(',') PrintNumber(7)", "[4]x[8],[4]7"},
    });
}

// Quotes print in style 8 and the contents in style 7; an empty string leaves the two quotes in
// one run. The number 12 is printed as the text "12". The Lua escapes give a tab, a NUL and one
// backslash, and these come out as \t, \x00 and an unescaped backslash.
TEST(PlainText, QuotedStrings) {
    ExpectLines({
        {"PrintDoubleQuotedString('abc')", "[8]\"[7]abc[8]\""},
        {"PrintSingleQuotedString('abc')", "[8]'[7]abc[8]'"},
        {"PrintDoubleQuotedString('')", "[8]\"\""},
        {"PrintSingleQuotedString(\"a'b\")", "[8]'[7]a\\'b[8]'"},
        {"PrintSingleQuotedString('x', 12)", "[8]'[7]12[8]'"},
        {"PrintSingleQuotedString('\\t\\0\\\\')", "[8]'[7]\\t\\x00\\[8]'"},
    });
}

// Every byte value against its written form, each in its own quoted string.
TEST(PlainText, EscapingTableRowByRow) {
    std::string source;
    // Byte b goes on listing line b, so a line's index equals its byte value.
    for (int b = 0; b < 256; ++b) source += "PrintDoubleQuotedString(string.char(" + std::to_string(b) + ")) CrLf()\n";
    RunResult run = RunTemplate(source, "");
    ASSERT_TRUE(run.ranToEnd);
    ASSERT_GE(run.lines.size(), 256u);
    // The module sets the locale from the environment in this same process,
    // so the classification here is the one it used.
    for (int b = 0; b < 256; ++b) {
        std::string expected;
        switch (b) {
        case 7: expected = "\\a"; break;
        case 8: expected = "\\b"; break;
        case 9: expected = "\\t"; break;
        case 10: expected = "\\n"; break;
        case 11: expected = "\\v"; break;
        case 12: expected = "\\f"; break;
        case 13: expected = "\\r"; break;
        case '"': expected = "\\\""; break;
        case '\'': expected = "\\'"; break;
        default:
            // Any other byte that is printable and not a control character stands as itself; the
            // rest become \x and two lowercase hex digits, e.g. 200 in the C locale gives "\xc8".
            if (isprint(b) && !iscntrl(b)) {
                expected = std::string(1, (char)b);
            } else {
                char hex[8];
                snprintf(hex, sizeof hex, "\\x%02x", b);
                expected = hex;
            }
        }
        // Lines' text carries no style marks, so only the surrounding double quotes are added.
        EXPECT_EQ(run.lines[(size_t)b].text, "\"" + expected + "\"") << "byte " << b;
    }
    // Fixed points whatever the locale.
    EXPECT_EQ(run.lines[0].text, "\"\\x00\"");
    EXPECT_EQ(run.lines[0x7F].text, "\"\\x7f\"");
    // The backslash is written as a single unescaped character.
    EXPECT_EQ(run.lines['\\'].text, "\"\\\"");
    EXPECT_EQ(run.lines['A'].text, "\"A\"");
}

// 600 bytes keep their first 512 and gain "..." in the string's own style; exactly 512 gain
// nothing. For 513 NULs the cut counts input bytes rather than written ones, so 512 four-character
// "\x00" escapes come before the dots.
TEST(PlainText, EscapingCutsAfter512Bytes) {
    RunResult run = RunTemplate(
        "PrintDoubleQuotedString(string.rep('a', 600)) CrLf()\n"
        "PrintDoubleQuotedString(string.rep('b', 512)) CrLf()\n"
        "PrintDoubleQuotedString(string.rep('\\0', 513)) CrLf()\n",
        "");
    ASSERT_TRUE(run.ranToEnd);
    EXPECT_EQ(run.Styled(0), "[8]\"[7]" + std::string(512, 'a') + "...[8]\"");
    EXPECT_EQ(run.Styled(1), "[8]\"[7]" + std::string(512, 'b') + "[8]\"");
    std::string zeros;
    for (int i = 0; i < 512; ++i) zeros += "\\x00";
    EXPECT_EQ(run.lines[2].text, "\"" + zeros + "...\"");
}

// Spaces in style 0 pad the line up to the given column. Nothing is added when the line has
// already reached or passed it, or when the column is out of range (negative, or 256 and above).
// In the tab case, 'a' ends at column 1, the tab moves to 8 and 'b' to 9, and the top value 12
// asks for three spaces.
TEST(PlainText, AlignToColumn) {
    ExpectLines({
        {"PrintNumber('abcd') AlignToColumn(10) PrintNumber('|')", "[4]abcd[0]      [4]|"},
        {"PrintNumber('abcdefghij') AlignToColumn(10) PrintNumber('|')", "[4]abcdefghij|"},
        {"PrintNumber('abcdefghijkl') AlignToColumn(10) PrintNumber('|')", "[4]abcdefghijkl|"},
        {"PrintNumber('abcd') AlignToColumn(300) PrintNumber('|')", "[4]abcd|"},
        {"PrintNumber('abcd') AlignToColumn(-5) PrintNumber('|')", "[4]abcd|"},
        // The top of the stack counts; tabs advance to their tab stop.
        {"PrintNumber('a\\tb') AlignToColumn(99, 12) PrintNumber('|')", "[4]a\tb[0]   [4]|"},
        // 255 is the widest gap; 256 appends nothing.
        {"AlignToColumn(255) PrintNumber('|')", std::string(255, ' ').insert(0, "[0]").append("[4]|").c_str()},
        {"AlignToColumn(256) PrintNumber('|')", "[4]|"},
    });
}

// A CrLf undone at once leaves "one+" on one line, and two CrLf calls undone twice join "two" and
// "+" the same way.
TEST(PlainText, CrLfAndUnCrLf) {
    RunResult run = RunTemplate(
        "PrintNumber('one') CrLf() UnCrLf() PrintNumber('+') CrLf()\n"
        "PrintNumber('two') CrLf() CrLf() UnCrLf() UnCrLf() PrintNumber('+')\n",
        "");
    ASSERT_TRUE(run.ranToEnd);
    EXPECT_EQ(run.Text(), "one+\ntwo+");
}

TEST(PlainText, UnCrLfRemovesTheWholeCaretLine) {
    // UnCrLf removes the caret line's text "gone" together with the line end before it, so "!"
    // follows "keep".
    RunResult run = RunTemplate("PrintNumber('keep') CrLf() PrintNumber('gone') UnCrLf() PrintNumber('!')\n", "");
    ASSERT_TRUE(run.ranToEnd);
    EXPECT_EQ(run.Text(), "keep!");
}

TEST(PlainText, SetStyleColorsChangesOnlyColours) {
    // SetStyleColors takes the style number, the foreground and an optional background; the second
    // call has no background. Style 33 is accepted, and -1 as a foreground is read back as
    // 0xFFFFFFFF.
    RunResult run = RunTemplate(
        "SetStyleColors(4, 0x123456, 0x000000) SetStyleColors(4, 0x0000FF)\n"
        "SetStyleColors(33, 0, 0xFFFFFF)\n"
        "SetStyleColors(5, -1, 0xFFFFFFFF)\n",
        "");
    ASSERT_TRUE(run.ranToEnd);
    EXPECT_EQ(GlyphonStyle(4).fore, 0x0000FFu);
    // After the second call, which gave no background, style 4's background reads 0xFFFFFF instead
    // of the first call's 0x000000.
    EXPECT_EQ(GlyphonStyle(4).back, 0xFFFFFFu);
    // (The font name points into the module, which is unloaded by now.)
    EXPECT_EQ(GlyphonStyle(4).size, 10u);
    EXPECT_FALSE(GlyphonStyle(4).bold);
    EXPECT_EQ(GlyphonStyle(33).back, 0xFFFFFFu);
    EXPECT_EQ(GlyphonStyle(33).fore, 0u);
    EXPECT_EQ(GlyphonStyle(5).fore, 0xFFFFFFFFu);
    // Untouched rows keep the table's colours.
    EXPECT_EQ(GlyphonStyle(9).fore, 0x0000FFu);
    EXPECT_EQ(GlyphonStyle(3).fore, 0x008000u);
}

TEST(PlainText, HideAddressBarHidesTheMargin) {
    RunResult shown = RunTemplate("PrintNumber(1)", "");
    // Each check on GlyphonListing() follows the run it belongs to: a nonzero margin 3 after a
    // plain run, and zero after HideAddressBar().
    EXPECT_GT(GlyphonListing().MarginWidth(3), 0);
    RunResult hidden = RunTemplate("HideAddressBar() PrintNumber(1)", "");
    EXPECT_TRUE(hidden.ranToEnd);
    EXPECT_EQ(GlyphonListing().MarginWidth(3), 0);
}

// The message of the last error in the listing.
std::string ErrorText(const RunResult& run) { return run.LastLine().text; }

// When a present argument has the wrong type, the error names it #-1, because it is read from the
// top of the stack; a missing argument, or any SetStyleColors argument, is named by its position.
// Each run prints "before", ends with the error as its last line and never reaches "after".
TEST(PlainTextErrors, ArgumentErrorsNameTheTopOfTheStack) {
    struct Case {
        const char* lua;
        const char* message;
    } cases[] = {
        {"PrintPunctuation({})", "bad argument #-1 to 'PrintPunctuation' (string expected, got table)"},
        {"PrintNumber(nil)", "bad argument #-1 to 'PrintNumber' (string expected, got nil)"},
        {"PrintNumber()", "bad argument #1 to 'PrintNumber' (string expected, got no value)"},
        {"AlignToColumn()", "bad argument #1 to 'AlignToColumn' (number expected, got no value)"},
        {"PrintDoubleQuotedString('a', true)", "bad argument #-1 to 'PrintDoubleQuotedString' (string expected, got boolean)"},
        {"AlignToColumn('x')", "bad argument #-1 to 'AlignToColumn' (number expected, got string)"},
        {"SetStyleColors('x', 1)", "bad argument #1 to 'SetStyleColors' (number expected, got string)"},
        {"SetStyleColors(4)", "bad argument #2 to 'SetStyleColors' (number expected, got no value)"},
        {"SetStyleColors(4, 1, {})", "bad argument #3 to 'SetStyleColors' (number expected, got table)"},
    };
    for (const Case& c : cases) {
        RunResult run = RunTemplate(std::string("PrintNumber('before') ") + c.lua + " PrintNumber('after')\n", "");
        EXPECT_FALSE(run.ranToEnd) << c.lua;
        ASSERT_FALSE(run.lines.empty());
        EXPECT_EQ(run.lines[0].text, "before") << c.lua;
        EXPECT_EQ(ErrorText(run), c.message) << c.lua;
        EXPECT_EQ(run.Text().find("after"), std::string::npos) << c.lua;
    }
}

TEST(PlainTextErrors, AnyBytesAndLengthsPrint) {
    // Every byte value, repeated 400 times (102400 bytes), goes through three printers; an
    // embedded NUL and a 100000-byte string are printed as well, and the template must still run
    // to the end.
    RunResult run = RunTemplate(
        "local all = {} for i = 0, 255 do all[#all + 1] = string.char(i) end\n"
        "local s = table.concat(all):rep(400)\n"
        "PrintNumber(s) CrLf() PrintPunctuation(s) CrLf() PrintSingleQuotedString(s) CrLf()\n"
        "PrintNumber('a\\0b') CrLf()\n"
        "PrintDoubleQuotedString(string.rep('\\1', 100000)) CrLf()\n",
        "");
    EXPECT_TRUE(run.ranToEnd) << run.LastLine().text;
    std::string text = run.Text();
    std::string high;
    // Bytes 14 to 255 lie above every line-end byte, so PrintNumber and PrintPunctuation must
    // leave that run unbroken in the text.
    for (int b = 14; b < 256; ++b) high += (char)b;
    EXPECT_NE(text.find(high), std::string::npos);
    // The NUL inside "a\0b" is printed, not treated as the end of the string.
    EXPECT_NE(text.find(std::string("\na\0b\n", 5)), std::string::npos);
    std::string cut;
    // Even a 100000-byte input is cut to 512 escapes followed by "...".
    for (int i = 0; i < 512; ++i) cut += "\\x01";
    EXPECT_NE(text.find("\"" + cut + "...\""), std::string::npos);
}

}  // namespace
