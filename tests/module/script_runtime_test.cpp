// The template's print output and errors in the listing, go to offset, abort.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <sstream>

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

#include "desktop.h"
#include "fieldscope_run.h"
#include "library_functions.h"

namespace {

// A carriage return in printed text becomes a line break, so 'a\rb', 'c' gives "a" and "b\tc".
// print() gives an empty line, and every character carries output style 1.
TEST(ScriptOutput, PrintIsAppendedByteForByte) {
    RunResult run = RunTemplate("print('a\\rb', 'c')\nprint()\nprint(12.5)\n", "");
    EXPECT_TRUE(run.ranToEnd);
    EXPECT_EQ(run.Text(), "a\nb\tc\n\n12.5\n");
    for (size_t i = 0; i < run.lines.size(); ++i)
        for (uint8_t style : run.lines[i].styles) EXPECT_EQ(style, 1) << "line " << i;
}

// The text is split only where a second colon follows the first: "x:12: y" gives "x:12" and "y",
// and "a:: b" gives "a:" and "b". With one colon, as in "abc: def", "12: x" or ": x", the text
// stays whole. A table gets a fixed text instead.
TEST(ScriptOutput, ErrorLocationRule) {
    struct Case {
        const char* raise;
        std::vector<std::string> shown;  // the lines after the empty one
    } cases[] = {
        {"error('plain')", {"test.lua:2", "plain"}},
        {"error('x:12: y', 0)", {"x:12", "y"}},
        {"error('a:: b', 0)", {"a:", "b"}},
        {"error('abc: def', 0)", {"abc: def"}},
        {"error('12: x', 0)", {"12: x"}},
        {"error(': x', 0)", {": x"}},
        {"error('no separator', 0)", {"no separator"}},
        {"error({})", {"(error object is not a string)"}},
    };
    for (const Case& c : cases) {
        RunResult run = RunTemplate(std::string("print('before')\n") + c.raise + "\n", "");
        EXPECT_FALSE(run.ranToEnd);
        std::vector<std::string> expected = {"before", "", ""};
        expected.insert(expected.end(), c.shown.begin(), c.shown.end());
        std::vector<std::string> texts;
        for (const ListingLine& line : run.lines) texts.push_back(line.text);
        EXPECT_EQ(texts, expected) << c.raise;
        // Every line after "before", the empty separators included, carries error style 2.
        for (size_t i = 1; i < run.lines.size(); ++i)
            for (uint8_t style : run.lines[i].styles) EXPECT_EQ(style, 2) << c.raise;
    }
}

TEST(ScriptOutput, SyntaxErrorIsShown) {
    RunResult run = RunTemplate("print('x'\n", "");
    EXPECT_FALSE(run.ranToEnd);
    ASSERT_GE(run.lines.size(), 2u);
    EXPECT_EQ(run.lines[run.lines.size() - 2].text, "test.lua:2");
    EXPECT_NE(run.LastLine().text.find("expected"), std::string::npos);
}

// The goto offset is the base 0x10 plus the offset stored on the chosen line; that line holds 0,
// so 0x10 is requested. A run without a chosen line asks for nothing.
TEST(GotoOffset, EnterWritesBasePlusLineState) {
    RunOptions options;
    options.offset = 0x10;
    options.gotoLine = 2;
    RunResult run = RunTemplate("print('a') print('b')\n", "0123456789abcdefghij", options);
    ASSERT_TRUE(run.go.requested);
    EXPECT_EQ(run.go.offset, 0x10u);
    EXPECT_EQ(run.lines[1].offset, 0);

    RunResult stay = RunTemplate("print('a')\n", "x");
    EXPECT_FALSE(stay.go.requested);
}

TEST(Registration, LayoutGlobalsAndPackagePath) {
    RunOptions options;
    options.files = {{"Include/shared.lua", "return {value = 'shared module'}\n"}};
    RunResult run = RunTemplate(
        "print(CommentPos, TypeWidth, NameWidth)\n"
        "print(package.path:match('[^/]*/[^/]*$'))\n"
        "print(require('shared').value)\n",
        "", options);
    EXPECT_TRUE(run.ranToEnd) << run.Text();
    // The layout globals default to 70, 1 and 1, and package.path ends in Include/?.lua, so
    // require finds modules in the templates' Include folder.
    EXPECT_EQ(run.Text(), "70\t1\t1\nInclude/?.lua\nshared module\n");
}

// The functions a template sees are Lua's own and the library's list, no
// more and no fewer; the host adds the table Params.
TEST(Registration, GlobalFunctionsAreLuasAndTheLibrarysList) {
    // Expected names are the library's list plus every function global of a fresh state with the
    // stock libraries. The template's names are then compared both ways, so anything missing or
    // extra shows up.
    std::set<std::string> expected;
#define FIELDSCOPE_EXPECT_GLOBAL(name) expected.insert(#name);
    FIELDSCOPE_LIBRARY(FIELDSCOPE_EXPECT_GLOBAL)
#undef FIELDSCOPE_EXPECT_GLOBAL
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_pushnil(L);
    while (lua_next(L, LUA_GLOBALSINDEX)) {
        if (lua_isfunction(L, -1)) expected.insert(lua_tostring(L, -2));
        lua_pop(L, 1);
    }
    lua_close(L);

    RunResult run = RunTemplate(
        "local names = {}\n"
        "for name, value in pairs(_G) do if type(value) == 'function' then names[#names + 1] = name end end\n"
        "table.sort(names)\n"
        "print(type(Params), next(Params))\n"
        "print(table.concat(names, ' '))\n",
        "");
    ASSERT_TRUE(run.ranToEnd) << run.Text();
    // The three lines are Params' type with its empty next, the sorted names, and the fresh line
    // after the last print.
    ASSERT_EQ(run.lines.size(), (size_t)3);
    EXPECT_EQ(run.lines[0].text, "table\tnil");
    std::istringstream words(run.lines[1].text);
    std::set<std::string> seen{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    std::vector<std::string> missing, extra;
    std::set_difference(expected.begin(), expected.end(), seen.begin(), seen.end(), std::back_inserter(missing));
    std::set_difference(seen.begin(), seen.end(), expected.begin(), expected.end(), std::back_inserter(extra));
    EXPECT_TRUE(missing.empty()) << "not registered: " << ::testing::PrintToString(missing);
    EXPECT_TRUE(extra.empty()) << "not in the list: " << ::testing::PrintToString(extra);
}

}  // namespace
