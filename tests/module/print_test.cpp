#include <gtest/gtest.h>

#include "fieldscope_run.h"

TEST(ScriptOutput, PrintLandsInOutputStyleWithOffsets) {
    RunResult run = RunTemplate("print('hello')\nprint(1, 2)\n", "abc");
    EXPECT_TRUE(run.ranToEnd);
    EXPECT_EQ(run.Text(), "hello\n1\t2\n");
    EXPECT_EQ(run.Styled(0), "[1]hello");
}

// print's text is tostring's, whatever the value and whoever supplies
// tostring: each plain value printed directly and through tostring must
// agree; a __tostring of strings or numbers, and a template's own tostring,
// are used as Lua's print uses them.
TEST(ScriptOutput, PrintWritesWhatTostringGives) {
    const char* source = R"(
local values = {0, -1 / (1/0), 1, -1, 42, 1e14 - 1, -(1e14 - 1), 1e14, -1e14, 1e15, 2^53, 123456789012345,
                0.5, -2.25, 1/3, 1/0, -1/0, "text", "", "tab\there", {}, true, nil}
for i = 1, 23 do print(values[i]) print(tostring(values[i])) end
print(1, "a", 2.5, nil)
print(tostring(1) .. "\t" .. "a" .. "\t" .. tostring(2.5) .. "\t" .. tostring(nil))
local strings = getmetatable("")
strings.__tostring = function(s) return "S:" .. s end
print("x")
strings.__tostring = nil
debug.setmetatable(0, {__tostring = function(n) return "N:" .. n end})
print(7)
debug.setmetatable(0, nil)
local own = tostring
tostring = function(v) return "<" .. type(v) .. ">" end
print(3, "s")
tostring = own
)";
    RunResult run = RunTemplate(source, "");
    ASSERT_TRUE(run.ranToEnd) << run.Text();
    ASSERT_EQ(run.lines.size(), 52u) << run.Text();  // with the fresh line after the last
    for (size_t i = 0; i < 48; i += 2) EXPECT_EQ(run.lines[i].text, run.lines[i + 1].text) << "line " << i + 1;
    EXPECT_EQ(run.lines[2].text, "-0");
    EXPECT_EQ(run.lines[14].text, "1e+14");
    EXPECT_EQ(run.lines[48].text, "S:x");
    EXPECT_EQ(run.lines[49].text, "N:7");
    EXPECT_EQ(run.lines[50].text, "<number>\t<string>");
}
