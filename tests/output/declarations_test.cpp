/*
 * Checks how the declaration printers lay out a listing line. Type and name are each padded to a
 * column set by the TypeWidth and NameWidth globals, a bracketed part of a name is split into its
 * own runs, and comments are placed at a column set by CommentPos. Most tests go through
 * ExpectLines, which puts every case on its own line of one template run and compares each line's
 * styled form. The other tests call RunTemplate directly to check raw text, indentation,
 * multi-line block comments, and the text left behind when an argument or a layout global is
 * rejected.
 */
#include <gtest/gtest.h>

#include "fieldscope_run.h"

namespace {

// One case: the Lua calls for a single listing line, and the styled text that line must render to.
struct LineCase {
    std::string lua;
    std::string styled;
};

// Runs the cases in one template, each on its own listing line; `setup`
// runs first.
void ExpectLines(const std::string& setup, const std::vector<LineCase>& cases) {
    // The setup gets no CrLf of its own, so it must not print anything, or its text joins the
    // first case's line. Each case ends with CrLf(), so case i lands on listing line i.
    std::string source = setup + "\n";
    for (const LineCase& c : cases) source += c.lua + " CrLf()\n";
    RunResult run = RunTemplate(source, "");
    ASSERT_TRUE(run.ranToEnd) << run.Text();
    // GE rather than EQ, so lines after the last case do not fail the check.
    ASSERT_GE(run.lines.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(run.Styled(i), cases[i].styled) << cases[i].lua;
}

std::string Spaces(size_t n) { return std::string(n, ' '); }

TEST(Declarations, DefaultsGiveOneSpace) {
    // With no layout globals set, type and name are each followed by exactly one space. Numbers
    // print as their text, and empty strings still get the space.
    ExpectLines("", {
        {"PrintType('DWORD') PrintName('Size')", "[5]DWORD [6]Size "},
        {"PrintType(32) PrintName(7)", "[5]32 [6]7 "},
        {"PrintType('') PrintName('')", "[5] [6] "},
    });
}

TEST(Declarations, TypeColumnFill) {
    // Worked fill: TypeWidth 12 with 'DWORD' (5 characters) adds 7 spaces. A type of 12 or 13
    // characters, at or past the width, still gets one space. Widths 0, nil and 257 or more add
    // nothing after the type, while -4 ends in one space. The string '6' is taken as 6, so 'int'
    // gets 3 spaces.
    ExpectLines("", {
        {"TypeWidth = 12 PrintType('DWORD')", "[5]DWORD" + Spaces(7)},
        {"TypeWidth = 12 PrintType('ABCDEFGHIJKLM')", "[5]ABCDEFGHIJKLM "},
        {"TypeWidth = 12 PrintType('ABCDEFGHIJKL')", "[5]ABCDEFGHIJKL "},
        {"TypeWidth = 0 PrintType('int') PrintName('x')", "[5]int[6]x "},
        {"TypeWidth = -4 PrintType('int')", "[5]int "},
        {"TypeWidth = nil PrintType('int') PrintName('x')", "[5]int[6]x "},
        {"TypeWidth = '6' PrintType('int')", "[5]int   "},
        // Fills of 255 and 256: the second appends nothing at all.
        {"TypeWidth = 256 PrintType('a')", "[5]a" + Spaces(255)},
        {"TypeWidth = 257 PrintType('a') PrintName('x')", "[5]a[6]x "},
        {"TypeWidth = 2^40 PrintType('a') PrintName('x')", "[5]a[6]x "},
    });
}

TEST(Declarations, NameBrackets) {
    // Only the first [...] pair is split into bracket and inner runs, and anything after its ']'
    // is dropped, as 'a[1].b' and 'a[x][y]' show. A name without an opening bracket before a
    // closing one prints whole. NameWidth 12 pads 'Table[16]' (9 characters) with 3 spaces, and
    // widths 0 and 300 add none.
    ExpectLines("", {
        {"PrintName('Table[16]')", "[6]Table[8][[4]16[8]][6] "},
        {"PrintName('[16]')", "[8][[4]16[8]][6] "},
        {"PrintName('a[]')", "[6]a[8][][6] "},
        {"PrintName('a[1].b')", "[6]a[8][[4]1[8]][6] "},
        {"PrintName('a[1')", "[6]a[1 "},
        {"PrintName('a]1[')", "[6]a]1[ "},
        {"PrintName('Data[Count]')", "[6]Data[8][[4]Count[8]][6] "},
        {"PrintName('a[x][y]')", "[6]a[8][[4]x[8]][6] "},
        {"NameWidth = 12 PrintName('Table[16]')", "[6]Table[8][[4]16[8]][6]   "},
        {"NameWidth = 300 PrintName('x') PrintType('t')", "[6]x[5]t "},
        {"NameWidth = 0 PrintName('x') PrintType('t')", "[6]x[5]t "},
    });
}

// A zero byte ends the bracket search; without brackets the whole Lua
// string is printed.
TEST(Declarations, NameWithZeroByte) {
    RunResult run = RunTemplate("PrintName('a\\0[1]') PrintName('[2]\\0x')", "");
    ASSERT_TRUE(run.ranToEnd);
    // The explicit length keeps the zero byte, where the plain char pointer constructor would stop
    // at it. The second name is cut after its ']', so its zero byte and 'x' are not printed.
    EXPECT_EQ(run.lines[0].text, std::string("a\0[1] [2] ", 10));
}

TEST(Declarations, Comments) {
    // Without CommentPos, the single-line comment starts at column 70: 20 characters get 50
    // spaces, and 69 or more get a single space. PrintSLCommentNA adds no spacing at all.
    // PrintMLComment with two arguments prints the second, cut at its zero byte.
    ExpectLines("", {
        {"PrintNumber(string.rep('x', 20)) PrintSLComment('c')", "[4]" + std::string(20, 'x') + "[3]" + Spaces(50) + "// c"},
        {"PrintNumber(string.rep('x', 75)) PrintSLComment('c')", "[4]" + std::string(75, 'x') + "[3] // c"},
        {"PrintNumber(string.rep('x', 70)) PrintSLComment('c')", "[4]" + std::string(70, 'x') + "[3] // c"},
        {"PrintNumber(string.rep('x', 69)) PrintSLComment('c')", "[4]" + std::string(69, 'x') + "[3] // c"},
        {"PrintSLComment(5)", "[3]" + Spaces(70) + "// 5"},
        {"PrintNumber('x') PrintSLCommentNA('c')", "[4]x[3]// c"},
        {"PrintNumber('x') PrintWarningComment('w')", "[4]x[9]" + Spaces(69) + "// w"},
        {"PrintNumber('x') PrintMLComment('m')", "[4]x[3] /* m */"},
        {"PrintMLComment('a', 'm\\0b')", "[3] /* m */"},
        // Tabs count to their tab stop: "a\t" reaches column 8.
        {"PrintNumber('a\\t') PrintSLComment('c')", "[4]a\t[3]" + Spaces(62) + "// c"},
    });
}

TEST(Declarations, CommentColumnFromTheGlobal) {
    // CommentPos sets the column: 10 after 'ab' gives 8 spaces, and 256 after 'a' gives 255. Both
    // 0 and nil fall back to a single space, and 257 adds none.
    ExpectLines("", {
        {"CommentPos = 0 PrintSLComment('c')", "[3] // c"},
        {"CommentPos = nil PrintNumber('ab') PrintSLComment('c')", "[4]ab[3] // c"},
        {"CommentPos = nil PrintNumber('ab') PrintWarningComment('w')", "[4]ab[9] // w"},
        {"CommentPos = 10 PrintNumber('ab') PrintSLComment('c')", "[4]ab[3]" + Spaces(8) + "// c"},
        {"CommentPos = 257 PrintNumber('a') PrintSLComment('c')", "[4]a[3]// c"},
        {"CommentPos = 256 PrintNumber('a') PrintSLComment('c')", "[4]a[3]" + Spaces(255) + "// c"},
    });
}

// Type and name measure the caret's advance, so indentation counts in the
// type column; the comment column is a display column.
TEST(Declarations, IndentationCountsInTheTypeColumn) {
    RunResult run = RunTemplate(
        "TypeWidth = 8 CommentPos = 20\n"
        "PrintType('BYTE') PrintName('a') PrintSLComment('c') CrLf()\n"
        "IncIndent() PrintType('BYTE') PrintName('b') PrintSLComment('c') CrLf()\n",
        "");
    ASSERT_TRUE(run.ranToEnd);
    EXPECT_EQ(run.Styled(0), "[5]BYTE    [6]a [3]" + Spaces(10) + "// c");
    EXPECT_EQ(run.Styled(1), "[0]  [5]BYTE  [6]b [3]" + Spaces(10) + "// c");
}

// Escapes are doubled so the template receives them. A \r\n or a lone \r ends a comment line, a
// lone \n stays in the text, a zero byte ends the comment, and an empty string prints nothing. One
// trailing break opens no extra line, but two open an empty one.
TEST(Declarations, BlockCommentLines) {
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\\r\\nb\\rc", {"// a", "// b", "// c"}},
        {"a\\r\\r", {"// a", "// "}},
        {"a\\r", {"// a"}},
        {"a", {"// a"}},
        {"", {}},
        {"\\r\\n", {"// "}},
        {"a\\nb", {"// a", "b"}},
        {"a\\0b", {"// a"}},
        {"a\\r\\n\\nb", {"// a", "// \nb"}},
    };
    for (const Case& c : cases) {
        RunResult run = RunTemplate(std::string("PrintNumber('>') BlockComment('") + c.text + "') PrintNumber('<')", "");
        ASSERT_TRUE(run.ranToEnd) << c.text;
        std::string expected = ">";
        // Every comment line is followed by a break, so the '>' and '<' markers show that nothing
        // was lost or added around the comment.
        for (const std::string& line : c.lines) expected += line + "\n";
        expected += "<";
        EXPECT_EQ(run.Text(), expected) << c.text;
    }
}

TEST(Declarations, BlockCommentStyles) {
    // A true second argument gives the style PrintWarningComment uses, while nil gives the default
    // one.
    RunResult run = RunTemplate("BlockComment('a\\rb') BlockComment('w', true) BlockComment('n', nil)", "");
    ASSERT_TRUE(run.ranToEnd);
    ASSERT_GE(run.lines.size(), 4u);
    EXPECT_EQ(run.Styled(0), "[3]// a");
    EXPECT_EQ(run.Styled(1), "[3]// b");
    EXPECT_EQ(run.Styled(2), "[9]// w");
    EXPECT_EQ(run.Styled(3), "[3]// n");
}

TEST(DeclarationErrors, WhatWasPrintedStays) {
    struct Case {
        const char* lua;
        std::string before;  // the listing's first line after the error
        const char* message;
    } cases[] = {
        {"PrintNumber('x') PrintSLComment({})", "x" + Spaces(69) + "// ",
         "bad argument #-1 to 'PrintSLComment' (string expected, got table)"},
        {"PrintNumber('x') PrintWarningComment(nil)", "x" + Spaces(69) + "// ",
         "bad argument #-1 to 'PrintWarningComment' (string expected, got nil)"},
        {"PrintNumber('x') PrintSLCommentNA(true)", "x// ",
         "bad argument #-1 to 'PrintSLCommentNA' (string expected, got boolean)"},
        {"PrintNumber('x') PrintType({})", "x", "bad argument #-1 to 'PrintType' (string expected, got table)"},
        {"PrintNumber('x') PrintName()", "x", "bad argument #1 to 'PrintName' (string expected, got no value)"},
        {"PrintNumber('x') PrintSLComment()", "x" + Spaces(69) + "// ",
         "bad argument #1 to 'PrintSLComment' (string expected, got no value)"},
        {"PrintNumber('x') PrintMLComment({})", "x", "bad argument #-1 to 'PrintMLComment' (string expected, got table)"},
        {"PrintNumber('x') BlockComment(nil, true)", "x", "bad argument #1 to 'BlockComment' (string expected, got nil)"},
        // A layout global that is not a number fails where it is read: after
        // the text is out.
        {"TypeWidth = {} PrintType('t')", "t", "bad argument #-1 to 'PrintType' (number expected, got table)"},
        {"NameWidth = 'wide' PrintName('n')", "n", "bad argument #-1 to 'PrintName' (number expected, got string)"},
        {"CommentPos = true PrintNumber('x') PrintSLComment('c')", "x",
         "bad argument #-1 to 'PrintSLComment' (number expected, got boolean)"},
    };
    // Comment printers have already written their fill and '// ' when the check fails, while
    // PrintType, PrintName and PrintMLComment write nothing for a bad argument.
    for (const Case& c : cases) {
        RunResult run = RunTemplate(c.lua, "");
        EXPECT_FALSE(run.ranToEnd) << c.lua;
        ASSERT_FALSE(run.lines.empty());
        EXPECT_EQ(run.lines[0].text, c.before) << c.lua;
        EXPECT_EQ(run.LastLine().text, c.message) << c.lua;
    }
}

}  // namespace
