// The viewer stand-ins' fold rule: ending a fold closes it whatever the
// outcome, and the fresh line after it goes back to the outer depth.
#include <gtest/gtest.h>

#include "fieldscope_run.h"
#include "fold_rules.h"
#include "scintilla.h"
#include "viewer_interface.h"

namespace {

TEST(FoldRules, EndingAFoldPutsTheFreshLineAtTheOuterDepth) {
    const int32_t base = SC_FOLDLEVELBASE;
    struct Case {
        const char* name;
        OpenFolds open;
        intptr_t caret;
        bool fresh;
        int32_t result;
        intptr_t first, last;  // the lines changed, -1 for none
        int32_t level;
    } cases[] = {
        {"closed on a fresh line", {2}, 5, true, 0, 5, 5, base},
        {"closed inside a line", {2}, 5, false, 0, -1, -1, 0},
        {"nested, closed on a fresh line", {1, 3}, 6, true, 0, 6, 6, base + 1},
        {"duplicate", {2, 2}, 5, true, GLYPHON_ERR_DUPLICATEFOLDING, 5, 5, base + 1},
        {"caret above the header", {0, 4}, 3, true, GLYPHON_ERR_BADFOLDINGSEQUENCE, 3, 3, base + 1},
        {"single line, fresh line after it", {2}, 3, true, GLYPHON_ERR_SINGLELINEFOLDING, 2, 3, base},
        {"single line, on the header", {2}, 2, false, GLYPHON_ERR_SINGLELINEFOLDING, 2, 2, base},
        {"nothing open", {}, 4, true, GLYPHON_ERR_FOLDINGUNDERFLOW, -1, -1, 0},
    };
    for (Case& c : cases) {
        size_t before = c.open.size();
        FoldLevelChange change;
        EXPECT_EQ(EndFoldAt(c.open, c.caret, c.fresh, change), c.result) << c.name;
        EXPECT_EQ(c.open.size(), before ? before - 1 : 0) << c.name;
        EXPECT_EQ(change.line, c.first) << c.name;
        if (c.first >= 0) {
            EXPECT_EQ(change.lastLine, c.last) << c.name;
            EXPECT_EQ(change.level, c.level) << c.name;
        }
    }
}

TEST(FoldRules, TemplateGoesOnAtTheOuterDepthAfterAFoldError) {
    // layout.lua ends folds under pcall, so a template carries on after the
    // error: what follows lies in the outer fold only.
    RunResult run = RunTemplate(
        "StartFolding() PrintName('a') StartFolding() CrLf() PrintName('x') CrLf()\n"
        "print(pcall(EndFolding) and 'ended' or 'failed') PrintName('after')\n",
        "");
    ASSERT_GE(run.lines.size(), 4u) << run.Text();
    EXPECT_EQ(run.lines[2].text, "failed");
    EXPECT_EQ(run.lines[3].text.substr(0, 5), "after");
    EXPECT_EQ(run.lines[1].level, 2) << run.Text();
    // The line that was fresh when the duplicate fold ended.
    EXPECT_EQ(run.lines[2].level, 1);
    EXPECT_EQ(run.lines[3].level, 1);
}

}  // namespace
