/*
 * Checks folding and indentation as they reach the listing: each line's fold level and header
 * flag, the message for each fold result the viewer can return, HideFoldings, and the indentation
 * spaces at line starts. Templates drive the glyphon viewer, and GlyphonFailNextFold and
 * GlyphonFoldsHidden force or read its state directly. The last test runs the command and checks
 * how JSON and text output show levels and headers.
 */
#include <gtest/gtest.h>

#include "fieldscope_run.h"
#include "glyphon.h"

namespace {

// Expected text, fold level and header flag of one listing line.
struct LineShape {
    std::string text;
    int32_t level;
    bool header;
};

void ExpectShape(const RunResult& run, const std::vector<LineShape>& shape) {
    // The count must match exactly, so a stray extra line fails before the per-line checks.
    ASSERT_EQ(run.lines.size(), shape.size()) << run.Text();
    for (size_t i = 0; i < shape.size(); ++i) {
        EXPECT_EQ(run.lines[i].text, shape[i].text) << "line " << i;
        EXPECT_EQ(run.lines[i].level, shape[i].level) << "line " << i;
        EXPECT_EQ(run.lines[i].header, shape[i].header) << "line " << i;
    }
}

TEST(Folding, NestedFoldsGiveDeeperLevels) {
    // StartFolding marks the line it is called on as a header and puts the following lines one
    // level deeper. Each EndFolding returns the lines after it to the outer level.
    RunResult run = RunTemplate(
        "PrintName('outer') StartFolding() CrLf()\n"
        "PrintName('a') CrLf()\n"
        "PrintName('inner') StartFolding() CrLf()\n"
        "PrintName('b') CrLf()\n"
        "EndFolding()\n"
        "PrintName('c') CrLf()\n"
        "EndFolding()\n"
        "PrintName('after')\n",
        "");
    ASSERT_TRUE(run.ranToEnd) << run.LastLine().text;
    ExpectShape(run, {{"outer ", 0, true},
                      {"a ", 1, false},
                      {"inner ", 1, true},
                      {"b ", 2, false},
                      {"c ", 1, false},
                      {"after ", 0, false}});
}

// Ending a fold in the middle of its last line keeps that line inside.
TEST(Folding, EndInsideTheLastLine) {
    RunResult run = RunTemplate(
        "StartFolding() PrintName('head') CrLf() PrintName('last') EndFolding() CrLf() PrintName('out')\n", "");
    ASSERT_TRUE(run.ranToEnd) << run.LastLine().text;
    ExpectShape(run, {{"head ", 0, true}, {"last ", 1, false}, {"out ", 0, false}});
}

struct FoldErrorCase {
    const char* name;
    const char* lua;
    const char* message;
};

// Every error the viewer can give, each from a template that reaches it.
TEST(FoldingErrors, EachViewerErrorHasACause) {
    // Every message begins 'StartFolding() failed:', even when EndFolding caused it. UnCrLf
    // removes the header's line before the end, and two starts before one CrLf give the duplicate
    // error.
    const FoldErrorCase cases[] = {
        {"overflow past the deepest level",
         "for i = 1, 3071 do StartFolding() CrLf() end StartFolding()",
         "StartFolding() failed: GLYPHON_ERR_FOLDINGOVERFLOW"},
        {"end without start", "PrintName('x') CrLf() EndFolding()",
         "StartFolding() failed: GLYPHON_ERR_FOLDINGUNDERFLOW"},
        {"end after the header line was removed",
         "CrLf() CrLf() StartFolding() UnCrLf() EndFolding()",
         "StartFolding() failed: GLYPHON_ERR_BADFOLDINGSEQUENCE"},
        {"fold of a single line", "PrintName('x') StartFolding() PrintName('y') EndFolding()",
         "StartFolding() failed: GLYPHON_ERR_SINGLELINEFOLDING"},
        {"fold of a single line ended on a fresh line", "PrintName('x') StartFolding() CrLf() EndFolding()",
         "StartFolding() failed: GLYPHON_ERR_SINGLELINEFOLDING"},
        {"two folds started on one line",
         "StartFolding() StartFolding() CrLf() PrintName('x') CrLf() EndFolding()",
         "StartFolding() failed: GLYPHON_ERR_DUPLICATEFOLDING"},
    };
    for (const FoldErrorCase& c : cases) {
        RunResult run = RunTemplate(c.lua, "");
        EXPECT_FALSE(run.ranToEnd) << c.name;
        EXPECT_EQ(run.LastLine().text, c.message) << c.name;
    }
}

// Each viewer result through each function: a function names only the
// errors it can cause, everything else is an internal error.
TEST(FoldingErrors, ResultTable) {
    struct Case {
        int32_t code;
        const char* fromStart;
        const char* fromEnd;
    } cases[] = {
        {-2001, "GLYPHON_ERR_FOLDINGOVERFLOW", "Internal error"},
        {-2002, "Internal error", "GLYPHON_ERR_FOLDINGUNDERFLOW"},
        {-2003, "Internal error", "Internal error"},
        {-2004, "Internal error", "GLYPHON_ERR_BADFOLDINGSEQUENCE"},
        {-2005, "Internal error", "GLYPHON_ERR_SINGLELINEFOLDING"},
        {-2006, "Internal error", "GLYPHON_ERR_DUPLICATEFOLDING"},
        {-1, "Internal error", "Internal error"},
        {7, "Internal error", "Internal error"},
    };
    for (const Case& c : cases) {
        for (bool start : {true, false}) {
            // Makes the viewer's next fold call return this code, so each result is checked
            // through both functions without a template that reaches it.
            GlyphonFailNextFold(c.code);
            RunResult run = RunTemplate(start ? "StartFolding()" : "EndFolding()", "");
            EXPECT_FALSE(run.ranToEnd);
            EXPECT_EQ(run.LastLine().text,
                      std::string("StartFolding() failed: ") + (start ? c.fromStart : c.fromEnd))
                << c.code << (start ? " from StartFolding" : " from EndFolding");
            // The line before the message gives the failing call's location.
            EXPECT_EQ(run.lines.end()[-2].text, "test.lua:1");
        }
    }
}

// Fold errors are ordinary Lua errors: a template may catch them and go on,
// and the fold that failed to end is closed.
TEST(FoldingErrors, CanBeCaught) {
    RunResult run = RunTemplate(
        "print(pcall(EndFolding))\n"
        "StartFolding() PrintName('h') print(pcall(EndFolding))\n"
        "print(pcall(EndFolding))\n",
        "");
    ASSERT_TRUE(run.ranToEnd) << run.LastLine().text;
    ASSERT_GE(run.lines.size(), 3u);
    EXPECT_EQ(run.lines[0].text, "false\tStartFolding() failed: GLYPHON_ERR_FOLDINGUNDERFLOW");
    EXPECT_EQ(run.lines[1].text, "h false\tStartFolding() failed: GLYPHON_ERR_SINGLELINEFOLDING");
    EXPECT_FALSE(run.lines[1].header);
    EXPECT_EQ(run.lines[2].text, "false\tStartFolding() failed: GLYPHON_ERR_FOLDINGUNDERFLOW");
}

TEST(Folding, HideFoldingsTakesTheLastArgument) {
    struct Case {
        const char* lua;
        bool hidden;
    } cases[] = {
        {"HideFoldings(true)", true},
        {"HideFoldings(false)", false},
        {"HideFoldings(nil)", false},
        {"HideFoldings(false, true)", true},
        {"HideFoldings(true, false)", false},
        {"HideFoldings(0)", true},
        {"HideFoldings(true) HideFoldings()", false},
    };
    for (const Case& c : cases) {
        RunResult run = RunTemplate(c.lua, "");
        EXPECT_TRUE(run.ranToEnd) << c.lua;
        EXPECT_EQ(GlyphonFoldsHidden(), c.hidden) << c.lua;
    }
}

// Indentation: the level's spaces at the start of every new line, the first
// included; a change applies to lines that begin afterwards.
TEST(Indentation, SpacesAtTheStartOfNewLines) {
    RunResult run = RunTemplate(
        "IncIndent() PrintName('a') IncIndent() PrintName('b') CrLf()\n"
        "PrintName('c') CrLf()\n"
        "DecIndent() DecIndent() DecIndent() PrintName('d') CrLf()\n"
        "IncIndent() CrLf() BlockComment('x\\ry')\n",
        "");
    ASSERT_TRUE(run.ranToEnd) << run.LastLine().text;
    ASSERT_GE(run.lines.size(), 6u);
    EXPECT_EQ(run.Styled(0), "[0]  [6]a b ");
    EXPECT_EQ(run.Styled(1), "[0]    [6]c ");
    EXPECT_EQ(run.Styled(2), "[6]d ");
    // A line that only ends gets no indentation.
    EXPECT_EQ(run.lines[3].text, "");
    EXPECT_EQ(run.Styled(4), "[0]  [3]// x");
    EXPECT_EQ(run.Styled(5), "[0]  [3]// y");
}

TEST(Indentation, StopsAtTheDeepestLevel) {
    // 1000 increments pass the deepest level, so the line keeps only GLYPHON_MAX_INDENT levels of
    // GLYPHON_INDENT_WIDTH spaces each.
    RunResult run = RunTemplate("for i = 1, 1000 do IncIndent() end PrintName('x') CrLf()", "");
    ASSERT_TRUE(run.ranToEnd);
    EXPECT_EQ(run.lines[0].text, std::string(GLYPHON_MAX_INDENT * GLYPHON_INDENT_WIDTH, ' ') + "x ");
}

// The command's outputs: JSON shows each line's level and header flag, the
// text output marks fold headers with "+ ".
TEST(FoldingOutput, JsonAndTextShowFolds) {
    TempFolder folder;
    std::string templatePath = folder.Write("fold.lua",
                                            "PrintName('head') StartFolding() CrLf()\n"
                                            "PrintName('body') CrLf()\n"
                                            "EndFolding() PrintName('tail')\n");
    std::string file = folder.Write("data.bin", "x");
    // JSON numbers lines from 1, and all three lines report offset 0.
    CommandResult json = RunCommand({"--templates", folder.Path(), "-t", templatePath, "--format", "json", file});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("{\"line\": 1, \"offset\": 0, \"level\": 0, \"header\": true, \"text\": \"head \""),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("{\"line\": 2, \"offset\": 0, \"level\": 1, \"header\": false, \"text\": \"body \""),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("{\"line\": 3, \"offset\": 0, \"level\": 0, \"header\": false, \"text\": \"tail \""),
              std::string::npos)
        << json.out;

    CommandResult text = RunCommand({"--templates", folder.Path(), "-t", templatePath, "--format", "text", file});
    EXPECT_EQ(text.status, 0) << text.err;
    // Each text line starts with the offset as 8 digits and two spaces, then '+ ' on a header or
    // two spaces elsewhere, so body and tail line up with the header text.
    EXPECT_EQ(text.out, "00000000  + head \n00000000    body \n00000000    tail \n");
}

}  // namespace
