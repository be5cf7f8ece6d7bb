// Find in the finished listing: the dialog is pre-filled from the caret, the
// search runs forward from the caret with the dialog's flags, and Enter then
// goes to the offset of the line the match left the caret on.
#include <gtest/gtest.h>

#include "fieldscope_run.h"

namespace {

const char* const Listing =
    "print('alpha beta')\n"
    "Seek(4) UpdateAddress() print('Gamma delta')\n"
    "Seek(8) UpdateAddress() print('gammaray')\n";

TEST(Find, SearchesForwardWithTheDialogsFlags) {
    struct Case {
        const char* text;
        bool wholeWord, matchCase;
        uint32_t offset;  // of the line the caret ends on; 0x100 when nothing matched
    } cases[] = {
        {"gamma", false, false, 0x104},
        {"GAMMA", false, false, 0x104},
        {"gamma", false, true, 0x108},
        {"gamma", true, true, 0x100},
        {"gamma", true, false, 0x104},
        {"ray", true, false, 0x100},
        {"delta", true, true, 0x104},
        {"zeta", false, false, 0x100},
    };
    for (const Case& c : cases) {
        RunOptions options;
        options.offset = 0x100;
        options.findText = c.text;
        options.findWholeWord = c.wholeWord;
        options.findMatchCase = c.matchCase;
        RunResult run = RunTemplate(Listing, std::string(16, 'x'), options);
        ASSERT_TRUE(run.go.requested) << c.text;
        EXPECT_EQ(run.go.offset, c.offset) << c.text << " whole " << c.wholeWord << " case " << c.matchCase;
    }
}

TEST(Find, DialogIsPrefilledWithTheWordAtTheCaret) {
    RunOptions options;
    options.findText = "beta";
    RunResult run = RunTemplate(Listing, std::string(16, 'x'), options);
    ASSERT_EQ(run.dialogs.back().kind, "find");
    // After the run the caret is at the start of the listing, on "alpha".
    EXPECT_EQ(run.dialogs.back().text, "alpha");
    EXPECT_EQ(run.dialogs.back().answer, "beta");
    EXPECT_EQ(run.go.offset, 0u);
}

}  // namespace
