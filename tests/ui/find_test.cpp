// Find in the finished listing: the dialog is pre-filled from the caret, the
// search runs forward from the caret with the dialog's flags, and Enter then
// goes to the offset of the line the match left the caret on; without a
// match the user does not go anywhere.
#include <gtest/gtest.h>

#include "desktop.h"
#include "fieldscope_run.h"

namespace {

const char* const Listing =
    "print('alpha beta')\n"
    "Seek(4) UpdateAddress() print('Gamma delta')\n"
    "Seek(8) UpdateAddress() print('gammaray')\n";

TEST(Find, SearchesForwardWithTheDialogsFlags) {
    const uint32_t NONE = ~0u;
    struct Case {
        const char* text;
        bool wholeWord, matchCase;
        uint32_t offset;  // of the line the caret ends on; NONE when nothing matched
    } cases[] = {
        {"gamma", false, false, 0x104},
        {"GAMMA", false, false, 0x104},
        {"gamma", false, true, 0x108},
        {"gamma", true, true, NONE},
        {"gamma", true, false, 0x104},
        {"ray", true, false, NONE},
        {"delta", true, true, 0x104},
        {"zeta", false, false, NONE},
    };
    for (const Case& c : cases) {
        RunOptions options;
        options.offset = 0x100;
        options.findText = c.text;
        options.findWholeWord = c.wholeWord;
        options.findMatchCase = c.matchCase;
        RunResult run = RunTemplate(Listing, std::string(16, 'x'), options);
        // Without a match there is no go to at all.
        EXPECT_EQ(run.go.requested ? run.go.offset : NONE, c.offset)
            << c.text << " whole " << c.wholeWord << " case " << c.matchCase;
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

// Ignoring case folds the ANSI code page's letters as the viewer's control
// does: only where a letter's lower-case form is in the same code page.
TEST(Find, IgnoringCaseFoldsTheAnsiCodePagesLetters) {
    struct Case {
        unsigned codePage;
        const char* listed;  // bytes in the code page
        const char* wanted;
        bool matchCase;
        bool found;
    } cases[] = {
        {1252, "caf\xE9", "CAF\xC9", false, true},
        {1252, "CAF\xC9", "caf\xE9", false, true},
        {1252, "caf\xE9", "CAF\xC9", true, false},
        {1252, "\xFF", "\x9F", false, true},           // Y with diaeresis
        {1252, "\x9A", "\x8A", false, true},           // S with caron
        {1252, "\xF7", "\xD7", false, false},          // division and multiplication signs
        {1252, "\xDF", "SS", false, false},             // sharp s stays one letter
        {1251, "\xEF\xF0\xE8\xE2\xE5\xF2", "\xCF\xD0\xC8\xC2\xC5\xD2", false, true},  // Cyrillic
        {1251, "\xB8", "\xA8", false, true},           // io
        {1250, "\xB3\xF3" "d\x9F", "\xA3\xD3" "D\x8F", false, true},   // Polish
        {1253, "\xF3\xEF\xF6\xDF\xE1", "\xD3\xCF\xD6\xBA\xC1", false, true},  // Greek with tonos
        {1253, "\xF2", "\xD3", false, true},           // final sigma
        {1254, "i", "\xDD", false, false},              // dotted capital I folds to two characters
        {1251, "caf\xE9", "CAF\xC9", false, true},     // the same bytes are Cyrillic here
        {1252, "\xE9", "\xC9", false, true},
        {866, "\xA0", "\x80", false, true},            // Cyrillic a in the OEM code page
    };
    for (const Case& c : cases) {
        SetAnsiCodePage(c.codePage);
        RunOptions options;
        options.findText = c.wanted;
        options.findMatchCase = c.matchCase;
        std::string listed;
        for (const char* p = c.listed; *p; ++p) listed += "\\" + std::to_string((unsigned char)*p);
        RunResult run = RunTemplate("print('x') Seek(4) UpdateAddress() print('" + listed + "')", "12345678", options);
        EXPECT_EQ(run.go.requested && run.go.offset == 4, c.found) << "code page " << c.codePage << ", case " << &c - cases;
    }
    SetAnsiCodePage(1252);
}

}  // namespace
