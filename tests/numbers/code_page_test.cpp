// Text conversion through UTF-16 into the ANSI code page, and the command's
// display of ANSI text.
#include <gtest/gtest.h>

#include <string>

#include "desktop.h"
#include "fieldscope_run.h"
#include "number_items.h"

namespace {

// Runs with another ANSI code page, and restores the default afterwards.
RunResult RunWithAnsi(UINT codePage, const std::string& source) {
    SetAnsiCodePage(codePage);
    RunResult run = RunTemplate(source, "");
    SetAnsiCodePage(1252);
    return run;
}

// Prints the bytes of a string as decimal numbers, or the error.
const char* const ShowBytes =
    "local function show(ok, s)\n"
    "  if not ok then print(s) return end\n"
    "  local t = {#s} for i = 1, #s do t[#t + 1] = s:byte(i) end print(table.concat(t, ' '))\n"
    "end\n";

struct Row {
    std::string call;   // Lua, e.g. StringFromUnicode("...")
    const char* bytes;  // "length byte byte ...", or the error message
};

void ExpectRows(UINT ansi, const std::vector<Row>& rows) {
    std::string source = ShowBytes;
    for (const Row& row : rows) source += "show(pcall(function() return " + row.call + " end))\n";
    RunResult run = RunWithAnsi(ansi, source);
    ASSERT_TRUE(run.ranToEnd) << run.Text();
    ASSERT_GE(run.lines.size(), rows.size());
    for (size_t i = 0; i < rows.size(); i++) EXPECT_EQ(run.lines[i].text, rows[i].bytes) << ansi << ": " << rows[i].call;
}

std::string Unicode(const std::u16string& text) {
    std::string bytes;
    for (char16_t unit : text) {
        bytes += (char)(unit & 0xFF);
        bytes += (char)(unit >> 8);
    }
    return "StringFromUnicode(" + LuaBytes(bytes) + ")";
}

std::string FromCodePage(const std::string& bytes, UINT codePage) {
    return "StringFromCodePage(" + LuaBytes(bytes) + ", " + std::to_string(codePage) + ")";
}

}  // namespace

TEST(TextConversion, IntoTheDefaultAnsiCodePage) {
    ExpectRows(1252, {
        {Unicode(u"AB"), "2 65 66"},
        {"StringFromUnicode('A\\0B\\0C')", "2 65 66"},  // a trailing odd byte is ignored
        {Unicode(std::u16string(u"A\0B", 3)), "3 65 0 66"},
        {Unicode(u"\u00e9"), "1 233"},
        // Characters the code page lacks become '?', a surrogate pair as one.
        {Unicode(u"\u4e2d"), "1 63"},
        {Unicode(u"\U0001F600"), "1 63"},
        {Unicode(std::u16string(1, (char16_t)0xD800)), "1 63"},
        {Unicode(std::u16string(1, (char16_t)0xDC00) + u"A"), "2 63 65"},
        {FromCodePage("\xe9", 1252), "1 233"},
        {FromCodePage("caf\xe9", 0), "4 99 97 102 233"},
        {FromCodePage("\x82", 437), "1 233"},
        {FromCodePage("\xc3\xa9", 65001), "1 233"},
        // Invalid input bytes become U+FFFD, which 1252 lacks.
        {FromCodePage("a\xff" "b", 65001), "3 97 63 98"},
        {FromCodePage("\xc3", 65001), "1 63"},
        {FromCodePage("\xc1", 20866), "1 63"},  // Cyrillic а
        {FromCodePage("A", 1258), "1 65"},      // a converter that holds characters back
        {FromCodePage(std::string("a\0b", 3), 1252), "3 97 0 98"},
    });
}

TEST(TextConversion, IntoOtherAnsiCodePages) {
    ExpectRows(65001, {
        {Unicode(u"\u4e2d"), "3 228 184 173"},
        {Unicode(u"\U0001F600"), "4 240 159 152 128"},
        {FromCodePage("\xff", 65001), "3 239 191 189"},
        {FromCodePage("\x82\xa0", 932), "3 227 129 130"},
        {FromCodePage("\xd6\xd0", 936), "3 228 184 173"},
        {FromCodePage("\xb0\xa1", 949), "3 234 176 128"},
        {FromCodePage("\xa4\xa4", 950), "3 228 184 173"},
        {FromCodePage("\xe9", 0), "3 239 191 189"},  // invalid UTF-8 as the ANSI code page
    });
    ExpectRows(1251, {
        {FromCodePage("\xc1", 20866), "1 224"},
        {FromCodePage("\xa0", 866), "1 224"},
        {Unicode(u"\u00e9"), "1 63"},
    });
}

TEST(TextConversion, EveryListedCodePageIsServed) {
    std::string source =
        "local pages = {437, 850, 852, 866, 874, 932, 936, 949, 950, 20866, 21866, 65001}\n"
        "for p = 1250, 1258 do pages[#pages + 1] = p end\n"
        "for p = 28591, 28605 do if p ~= 28602 then pages[#pages + 1] = p end end\n"
        "for _, p in ipairs(pages) do print(p, StringFromCodePage('Az09', p)) end\n";
    RunResult run = RunTemplate(source, "");
    ASSERT_TRUE(run.ranToEnd) << run.Text();
    ASSERT_EQ(run.lines.size(), 12u + 9u + 14u + 1u);
    for (size_t i = 0; i + 1 < run.lines.size(); i++) EXPECT_EQ(run.lines[i].text.substr(run.lines[i].text.find('\t')), "\tAz09");
}

TEST(TextConversion, Failures) {
    struct Case {
        const char* call;
        const char* message;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"StringFromUnicode('')", "StringFromUnicode(): WideCharToMultiByte() failed"},
             {"StringFromUnicode('A')", "StringFromUnicode(): WideCharToMultiByte() failed"},
             {"StringFromCodePage('', 1252)", "ChangeCodePage(): MultiByteToWideChar() failed"},
             {"StringFromCodePage('abc', 12345)", "ChangeCodePage(): MultiByteToWideChar() failed"},
             {"StringFromCodePage('abc', 1)", "ChangeCodePage(): MultiByteToWideChar() failed"},
             {"StringFromCodePage('abc', 28602)", "ChangeCodePage(): MultiByteToWideChar() failed"},
             {"StringFromCodePage({}, 1252)", "bad argument #-2 to 'StringFromCodePage' (string expected, got table)"},
             {"StringFromCodePage('abc', 'x')", "bad argument #-1 to 'StringFromCodePage' (number expected, got string)"},
             {"StringFromUnicode(nil)", "bad argument #-1 to 'StringFromUnicode' (string expected, got nil)"},
         }) {
        RunResult run = RunTemplate(c.call, "");
        EXPECT_FALSE(run.ranToEnd);
        EXPECT_EQ(run.LastLine().text, c.message) << c.call;
    }
}

TEST(TextConversion, HugeTexts) {
    RunResult run = RunTemplate(
        "local s = string.rep('\\233', 8 * 1024 * 1024)\n"
        "local r = StringFromCodePage(s, 1252) print(#r, r == s)\n"
        "local u = StringFromUnicode(string.rep('\\233\\0', 4 * 1024 * 1024) .. '\\1')\n"
        "print(#u, u == string.rep('\\233', 4 * 1024 * 1024))\n",
        "");
    EXPECT_EQ(run.Text(), "8388608\ttrue\n4194304\ttrue\n");
}

TEST(TextConversion, AnsiOutputShowsTheCodePagesCharacters) {
    TempFolder folder;
    std::string script = folder.Write("t.lua", "print('caf\\233 \\208\\160')\n");
    std::string file = folder.Write("data", "x");
    CommandResult latin = RunCommand({"--templates", folder.Path(), "-t", script, "--format", "ansi", file});
    EXPECT_EQ(latin.status, 0) << latin.err;
    EXPECT_NE(latin.out.find("caf\xc3\xa9 \xc3\x90\xc2\xa0"), std::string::npos) << latin.out;
    CommandResult cyrillic = RunCommand({"--templates", folder.Path(), "-t", script, "--format", "ansi", "--ansi-codepage", "1251", file});
    EXPECT_NE(cyrillic.out.find("caf\xd0\xb9 \xd0\xa0\xc2\xa0"), std::string::npos) << cyrillic.out;
    // Multi-byte code pages: a character's bytes are converted together.
    CommandResult utf8 = RunCommand({"--templates", folder.Path(), "-t", script, "--format", "ansi", "--ansi-codepage", "65001", file});
    EXPECT_NE(utf8.out.find("caf\xef\xbf\xbd \xd0\xa0"), std::string::npos) << utf8.out;
    // The plain text and JSON outputs keep the listing's bytes.
    CommandResult text = RunCommand({"--templates", folder.Path(), "-t", script, "--format", "text", file});
    EXPECT_NE(text.out.find("caf\xe9 \xd0\xa0"), std::string::npos) << text.out;
    CommandResult json = RunCommand({"--templates", folder.Path(), "-t", script, "--format", "json", "--ansi-codepage", "1251", file});
    EXPECT_EQ(json.out.find("\xd0\xb9"), std::string::npos) << json.out;
}
