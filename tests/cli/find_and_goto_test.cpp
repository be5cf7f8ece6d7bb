// --find and --goto: the text to find arrives in the terminal's encoding and
// is searched for in the listing's code page; a find without a match and a
// line beyond the listing go nowhere.
#include <gtest/gtest.h>

#include "fieldscope_run.h"

namespace {

class FindAndGoto : public ::testing::Test {
protected:
    void SetUp() override {
        templates = folder.Path() + "/templates";
        file = folder.Write("data.bin", std::string(16, 'x'));
    }
    // Runs a template that prints "x" on the line of offset 0 and `listed`
    // (bytes in the code page, as a Lua string body) on the line of offset 4.
    CommandResult Run(const std::string& listed, std::vector<std::string> arguments,
                      const std::string& locale = "C.UTF-8") {
        folder.Write("templates/t.lua", "print('x') Seek(4) UpdateAddress() print('" + listed + "')");
        arguments.insert(arguments.begin(), {"--templates", templates, "-t", "t", "--format", "json"});
        arguments.push_back(file);
        return RunCommand(arguments, {{"LC_ALL", locale}});
    }
    static std::string Goto(const CommandResult& r) {
        size_t at = r.out.rfind("\"goto\": ");
        return at == std::string::npos ? "" : r.out.substr(at + 8, r.out.find('}', at) - at - 8);
    }
    TempFolder folder;
    std::string templates;
    std::string file;
};

TEST_F(FindAndGoto, FindTextIsConvertedToTheListingsCodePage) {
    struct Case {
        const char* locale;
        const char* codePage;
        const char* listed;
        const char* find;  // UTF-8
        int status;
        const char* go;    // the summary's goto
        const char* err;
    } cases[] = {
        {"C.UTF-8", "1252", "caf\\233", "CAFÉ", 0, "4", ""},
        {"C.UTF-8", "1252", "caf\\233", "café", 0, "4", ""},
        {"C.UTF-8", "1251", "\\239\\240\\232\\226\\229\\242", "ПРИВЕТ", 0, "4", ""},
        {"C.UTF-8", "1253", "\\243\\239\\246\\223\\225", "ΣΟΦΊΑ", 0, "4", ""},
        // Under the C locale non-ASCII text is taken as UTF-8.
        {"C", "1252", "caf\\233", "CAFÉ", 0, "4", ""},
        {"C.UTF-8", "1252", "caf\\233", "CAFE", 0, "null", "fieldscope: --find: not in the listing: CAFE\n"},
        {"C.UTF-8", "1252", "x", "日本", 2, "", "fieldscope: --find: code page 1252 cannot hold 日本\n"},
        // Not its closest match either, which is what the listing would show.
        {"C.UTF-8", "1252", "A", "Ā", 2, "", "fieldscope: --find: code page 1252 cannot hold Ā\n"},
        {"C.UTF-8", "1252", "x", "caf\xC3", 2, "", "fieldscope: --find: not valid UTF-8 text: caf\xC3\n"},
    };
    for (const Case& c : cases) {
        CommandResult r = Run(c.listed, {"--ansi-codepage", c.codePage, "--find", c.find}, c.locale);
        EXPECT_EQ(r.status, c.status) << c.find << r.err;
        EXPECT_EQ(Goto(r), c.go) << c.find;
        EXPECT_EQ(r.err.substr(0, r.err.find("Try")), c.err) << c.find;
    }
}

TEST_F(FindAndGoto, GotoBeyondTheListingIsAUsageError) {
    // The listing is "x", "y" and the empty line after the last line end.
    CommandResult last = Run("y", {"--goto", "2"});
    EXPECT_EQ(last.status, 0) << last.err;
    EXPECT_EQ(Goto(last), "4");
    CommandResult beyond = Run("y", {"--goto", "4"});
    EXPECT_EQ(beyond.status, 2);
    EXPECT_EQ(beyond.err, "fieldscope: --goto 4: the listing has 3 lines\nTry 'fieldscope --help'.\n");
    EXPECT_EQ(beyond.out, "");
}

}  // namespace
