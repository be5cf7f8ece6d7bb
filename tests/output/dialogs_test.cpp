/*
 * Checks the template's message boxes and list choice: the dialogs each call opens, their captions
 * and items, the value handed back to the template, and which argument errors stop a call before
 * any dialog appears. RunOptions supplies the answer a dialog gives, and the recorded
 * DialogRecords are compared after the run. TemplateDialogs drops the template-choice record, so
 * indices start at the template's own first dialog. The last test runs the command itself with
 * --yes and --choice and checks the JSON record of every dialog and the captions on stderr.
 */
#include <gtest/gtest.h>

#include "fieldscope_run.h"

namespace {

// The dialogs a template opened, without the template choice before them.
std::vector<DialogRecord> TemplateDialogs(const RunResult& run) {
    // Keeps run order, so index 0 is the first dialog the template opened.
    std::vector<DialogRecord> dialogs;
    for (const DialogRecord& d : run.dialogs)
        if (d.kind != "template") dialogs.push_back(d);
    return dialogs;
}

TEST(MessageBoxes, WarningBoxCaptions) {
    // A missing or nil caption falls back to the default one. Numbers given as text or caption are
    // shown as their text, and the template keeps running after each box.
    RunResult run = RunTemplate(
        "WarningBox('w1') WarningBox('w2', nil) WarningBox('w3', 'Mine') WarningBox(4, 5) PrintNumber('on')", "");
    ASSERT_TRUE(run.ranToEnd) << run.LastLine().text;
    EXPECT_EQ(run.LastLine().text, "on");
    std::vector<DialogRecord> d = TemplateDialogs(run);
    ASSERT_EQ(d.size(), 4u);
    EXPECT_EQ(d[0].kind, "warning");
    EXPECT_EQ(d[0].caption, "Fieldscope Warning");
    EXPECT_EQ(d[0].text, "w1");
    EXPECT_EQ(d[1].caption, "Fieldscope Warning");
    EXPECT_EQ(d[2].caption, "Mine");
    EXPECT_EQ(d[3].caption, "5");
    EXPECT_EQ(d[3].text, "4");
}

// The text is shown and raised unchanged: never a format.
TEST(MessageBoxes, ErrorBoxEndsTheTemplateWithItsText) {
    // ErrorBox sits on the template's second line, which the location line before the message
    // names.
    RunResult run = RunTemplate("PrintNumber('before') CrLf()\nErrorBox('100% sure %s %d') PrintNumber('after')", "");
    EXPECT_FALSE(run.ranToEnd);
    std::vector<DialogRecord> d = TemplateDialogs(run);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].kind, "error");
    EXPECT_EQ(d[0].caption, "Fieldscope Error");
    EXPECT_EQ(d[0].text, "100% sure %s %d");
    EXPECT_EQ(run.lines[0].text, "before");
    EXPECT_EQ(run.LastLine().text, "100% sure %s %d");
    // end()[-2] is the line before the last: the location of the failing call, printed ahead of
    // the message.
    EXPECT_EQ(run.lines.end()[-2].text, "test.lua:2");
    EXPECT_EQ(run.Text().find("after"), std::string::npos);

    // Under pcall the box is still shown, with the given caption. Its text comes back as the error
    // value, so print writes false, a tab and the text.
    RunResult caught = RunTemplate("print(pcall(ErrorBox, 'x', 'Cap'))", "");
    ASSERT_TRUE(caught.ranToEnd);
    ASSERT_EQ(TemplateDialogs(caught).size(), 1u);
    EXPECT_EQ(TemplateDialogs(caught)[0].caption, "Cap");
    EXPECT_EQ(caught.lines[0].text, "false\tx");
}

TEST(MessageBoxes, YesNoBoxAnswers) {
    struct Case {
        int given;
        const char* printed;
        const char* recorded;
    } cases[] = {{1, "true", "yes"}, {-1, "false", "no"}, {0, "false", "no"}};
    for (const Case& c : cases) {
        RunOptions options;
        options.yesNo = c.given;
        RunResult run = RunTemplate("print(YesNoBox('Sure?'))", "", options);
        ASSERT_TRUE(run.ranToEnd);
        EXPECT_EQ(run.lines[0].text, c.printed);
        std::vector<DialogRecord> d = TemplateDialogs(run);
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].kind, "question");
        EXPECT_EQ(d[0].caption, "Fieldscope Question");
        EXPECT_EQ(d[0].text, "Sure?");
        EXPECT_EQ(d[0].answer, c.recorded);
    }
}

TEST(MessageBoxes, ArgumentErrors) {
    struct Case {
        const char* lua;
        const char* message;
    } cases[] = {
        {"WarningBox({})", "bad argument #1 to 'WarningBox' (string expected, got table)"},
        {"WarningBox('a', true)", "bad argument #2 to 'WarningBox' (string expected, got boolean)"},
        {"ErrorBox()", "bad argument #1 to 'ErrorBox' (string expected, got no value)"},
        {"YesNoBox(nil, 'c')", "bad argument #1 to 'YesNoBox' (string expected, got nil)"},
    };
    for (const Case& c : cases) {
        // A wrong argument type fails the call before its box opens, so no dialog is recorded.
        RunResult run = RunTemplate(c.lua, "");
        EXPECT_FALSE(run.ranToEnd) << c.lua;
        EXPECT_EQ(run.LastLine().text, c.message) << c.lua;
        EXPECT_TRUE(TemplateDialogs(run).empty()) << c.lua;
    }
}

struct ChoiceCase {
    const char* lua;     // a call whose result is printed
    int given;           // the user's answer, -2 for none
    const char* printed;
    // Items as the dialog receives them, after values that are neither strings nor numbers are
    // skipped.
    std::vector<std::string> items;
    // The expected 0-based preselected index; -1 when nothing is left to list.
    int preselect;
};

TEST(Choice, ListsPreselectionAndAnswers) {
    // Preselections count from 0 and must fall inside the list: 3 on three items, 5, -1 and 2^40
    // all fall back to 0. An answer of -2 or -1 prints nil, while an answer in range comes back as
    // its 0-based position. A numeric caption and the string '0' as preselection are accepted.
    const ChoiceCase cases[] = {
        {"Choice('Pick', {'a', 'b', 'c'})", 0, "0", {"a", "b", "c"}, 0},
        {"Choice('Pick', {'a', 'b', 'c'}, 2)", 2, "2", {"a", "b", "c"}, 2},
        {"Choice('Pick', {'a', 'b', 'c'}, 3)", -2, "nil", {"a", "b", "c"}, 0},
        {"Choice('Pick', {'a', 'b', 'c'}, 5)", 1, "1", {"a", "b", "c"}, 0},
        {"Choice('Pick', {'a', 'b', 'c'}, -1)", -1, "nil", {"a", "b", "c"}, 0},
        {"Choice('Pick', {'a', 'b', 'c'}, 2^40)", -2, "nil", {"a", "b", "c"}, 0},
        // Only strings and numbers take positions.
        {"Choice('Pick', {1.5, true, 'x'})", 1, "1", {"1.5", "x"}, 0},
        {"Choice('Pick', {{}, print, 7, false, 'y'}, 1)", 1, "1", {"7", "y"}, 1},
        // Positions past the list, and lists with nothing to pick, give nil.
        {"Choice('Pick', {'a', 'b'})", 2, "nil", {"a", "b"}, 0},
        {"Choice('Pick', {true, {}})", 0, "nil", {}, -1},
        {"Choice(12, {'a'}, '0')", 0, "0", {"a"}, 0},
    };
    for (const ChoiceCase& c : cases) {
        RunOptions options;
        options.choice = c.given;
        RunResult run = RunTemplate(std::string("print(") + c.lua + ")", "", options);
        ASSERT_TRUE(run.ranToEnd) << c.lua << ": " << run.LastLine().text;
        EXPECT_EQ(run.lines[0].text, c.printed) << c.lua;
        std::vector<DialogRecord> d = TemplateDialogs(run);
        ASSERT_EQ(d.size(), 1u) << c.lua;
        EXPECT_EQ(d[0].kind, "choice");
        EXPECT_EQ(d[0].caption, "Fieldscope User Choice");
        EXPECT_EQ(d[0].items, c.items) << c.lua;
        EXPECT_EQ(d[0].preselect, c.preselect) << c.lua;
    }
}

// Keys outside the array part come in lua_next's order; numbers are listed
// as text without changing the table.
TEST(Choice, TableIsWalkedNotChanged) {
    RunOptions options;
    options.choice = 0;
    // After Choice, the pairs count must still be 3 and t[1] still a number, so listing the items
    // neither converted nor added entries. Item i of the big table is 'v' repeated i % 50 times
    // followed by i, so index 0 is 'v1', and index 19999 (i = 20000, 20000 % 50 = 0) is just
    // '20000'.
    RunResult run = RunTemplate(
        "local t = {10, 20, key = 'k'}\n"
        "local n = 0 for _ in pairs(t) do n = n + 1 end\n"
        "print(Choice('Pick', t), type(t[1]), n)\n"
        "local big = {} for i = 1, 20000 do big[i] = string.rep('v', i % 50) .. i end\n"
        "print(Choice('Many', big, 19999))\n",
        "", options);
    ASSERT_TRUE(run.ranToEnd) << run.LastLine().text;
    EXPECT_EQ(run.lines[0].text, "0\tnumber\t3");
    std::vector<DialogRecord> d = TemplateDialogs(run);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].items, (std::vector<std::string>{"10", "20", "k"}));
    ASSERT_EQ(d[1].items.size(), 20000u);
    EXPECT_EQ(d[1].items[19999], "20000");
    EXPECT_EQ(d[1].items[0], "v1");
    // A preselection at the last index, 19999, is kept.
    EXPECT_EQ(d[1].preselect, 19999);
}

TEST(Choice, Errors) {
    struct Case {
        const char* lua;
        const char* message;
    } cases[] = {
        {"Choice('Pick', {})", "Choice(): table is empty"},
        {"Choice('Pick', 'a')", "Choice(): table expected"},
        {"Choice('Pick')", "Choice(): table expected"},
        {"Choice({}, {})", "bad argument #1 to 'Choice' (string expected, got table)"},
        // The preselection is checked before the table.
        {"Choice('Pick', 'a', 'x')", "bad argument #3 to 'Choice' (number expected, got string)"},
    };
    for (const Case& c : cases) {
        RunResult run = RunTemplate(c.lua, "");
        EXPECT_FALSE(run.ranToEnd) << c.lua;
        EXPECT_EQ(run.LastLine().text, c.message) << c.lua;
        EXPECT_TRUE(TemplateDialogs(run).empty()) << c.lua;
    }
}

// The command without a terminal: answers from the command line, warnings
// and errors on stderr with their captions, every dialog in the JSON.
TEST(CommandDialogs, AnswersFromTheCommandLine) {
    TempFolder folder;
    std::string templatePath = folder.Write("ask.lua",
                                            "WarningBox('careful', 'Heads up')\n"
                                            "print(YesNoBox('go on?'), Choice('Pick', {'a', 'b'}, 1))\n"
                                            "ErrorBox('stop\\27[31m')\n");
    std::string file = folder.Write("data.bin", "x");
    CommandResult given = RunCommand({"--templates", folder.Path(), "-t", templatePath, "--format", "json", "--yes",
                                      "--choice", "0", file});
    EXPECT_EQ(given.status, 1);
    EXPECT_NE(given.out.find("\"text\": \"true\\u00090\""), std::string::npos) << given.out;
    EXPECT_NE(given.err.find("Heads up: careful\n"), std::string::npos) << given.err;
    // Control characters of the template's text do not reach the terminal.
    EXPECT_NE(given.err.find("Fieldscope Error: stop.[31m\n"), std::string::npos) << given.err;
    // A warning box takes no answer from the user and is recorded as 'ok'.
    EXPECT_NE(given.out.find("{\"kind\": \"warning\", \"caption\": \"Heads up\", \"text\": \"careful\", \"answer\": \"ok\"}"),
              std::string::npos)
        << given.out;
    EXPECT_NE(given.out.find("{\"kind\": \"question\", \"caption\": \"Fieldscope Question\", \"text\": \"go on?\", "
                             "\"answer\": \"yes\"}"),
              std::string::npos)
        << given.out;
    EXPECT_NE(given.out.find("{\"kind\": \"choice\", \"caption\": \"Fieldscope User Choice\", \"text\": \"Pick\", "
                             "\"answer\": \"0\", \"items\": [\"a\", \"b\"], \"preselect\": 1}"),
              std::string::npos)
        << given.out;
    EXPECT_NE(given.out.find("{\"kind\": \"error\", \"caption\": \"Fieldscope Error\", \"text\": \"stop\\u001b[31m\""),
              std::string::npos)
        << given.out;

    // With no answer options, the question gets no and the choice nil, as print's 'false\tnil'
    // shows.
    CommandResult none = RunCommand({"--templates", folder.Path(), "-t", templatePath, "--format", "text", file});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.out.find("false\tnil\n"), std::string::npos) << none.out;
}

}  // namespace
