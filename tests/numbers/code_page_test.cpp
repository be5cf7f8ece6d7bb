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
        // Characters the code page lacks become their best fit, else '?';
        // each unit of a surrogate pair is a character of its own.
        {Unicode(u"\u4e2d"), "1 63"},
        {Unicode(u"\u0101\u03a9\u2554\u2550\u2126"), "5 97 79 43 45 63"},
        {Unicode(u"\U0001F600"), "2 63 63"},
        {Unicode(std::u16string(1, (char16_t)0xD800)), "1 63"},
        {Unicode(std::u16string(1, (char16_t)0xDC00) + u"A"), "2 63 65"},
        {FromCodePage("\xe9", 1252), "1 233"},
        {FromCodePage("\x81\x8d", 1252), "2 129 141"},  // bytes without a character keep their number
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
        {Unicode(std::u16string(1, (char16_t)0xD83D) + u"A"), "4 239 191 189 65"},  // a lone surrogate: U+FFFD
        {FromCodePage("\xff", 65001), "3 239 191 189"},
        {FromCodePage("\x82\xa0", 932), "3 227 129 130"},
        {FromCodePage("\xd6\xd0", 936), "3 228 184 173"},
        {FromCodePage("\xb0\xa1", 949), "3 234 176 128"},
        {FromCodePage("\xa4\xa4", 950), "3 228 184 173"},
        {FromCodePage("\xe9", 0), "3 239 191 189"},  // invalid UTF-8 as the ANSI code page
        // A broken double-byte character is the code page's default character,
        // a byte without one a private-use character.
        {FromCodePage("\x82\x20" "a", 932), "4 227 131 187 97"},
        {FromCodePage("\x82", 932), "3 227 131 187"},
        {FromCodePage("\xa0", 932), "3 239 163 176"},
    });
    // Windows writes a dash and a quotation mark that 932 has no place for
    // as '?' and as a double-byte best fit.
    ExpectRows(932, {
        {Unicode(u"\u2014\u00ab\u3042"), "5 63 129 225 130 160"},
    });
    ExpectRows(1251, {
        {FromCodePage("\xc1", 20866), "1 224"},
        {FromCodePage("\xa0", 866), "1 224"},
        {Unicode(u"\u00e9\u4e2d"), "2 101 63"},
    });
}

// The numbers 1, 2 and 3 stand for the OEM, Macintosh and thread's code pages
// that go with the ANSI code page; 20127 keeps seven bits of every byte.
TEST(TextConversion, CodePagesNamedAfterTheAnsiOne) {
    ExpectRows(1252, {
        {FromCodePage("\x82\xc9", 1), "2 233 43"},  // 437: é and a box corner, written as +
        {FromCodePage("\x8e\xd8", 2), "2 233 255"},  // Mac Roman
        {FromCodePage("\xbd", 2), "1 63"},            // Mac's Ω is the ohm sign, which 1252 lacks
        {FromCodePage("\xe9", 3), "1 233"},
        {FromCodePage("\xe9\x41", 20127), "2 105 65"},
    });
    ExpectRows(1251, {
        {FromCodePage("\xa0", 1), "1 224"},   // 866
        {FromCodePage("\x80", 2), "1 192"},   // Mac Cyrillic
        {FromCodePage("\xe0", 3), "1 224"},
    });
    // No OEM or Macintosh code page that the system knows goes with 65001.
    RunResult run = RunWithAnsi(65001, "print(pcall(StringFromCodePage, 'a', 1))");
    EXPECT_EQ(run.Text(), "false\tChangeCodePage(): MultiByteToWideChar() failed\n");
}

TEST(TextConversion, EveryListedCodePageIsServed) {
    std::string source =
        "local pages = {1, 2, 3, 437, 737, 775, 850, 852, 857, 862, 866, 874, 932, 936, 949, 950,\n"
        "               10000, 10007, 10029, 20127, 20866, 21866, 28603, 28605, 65001}\n"
        "for p = 1250, 1258 do pages[#pages + 1] = p end\n"
        "for p = 28591, 28599 do pages[#pages + 1] = p end\n"
        "for _, p in ipairs(pages) do print(p, StringFromCodePage('Az09', p)) end\n";
    RunResult run = RunTemplate(source, "");
    ASSERT_TRUE(run.ranToEnd) << run.Text();
    ASSERT_EQ(run.lines.size(), 25u + 9u + 9u + 1u);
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
             // Windows knows neither; iconv knows the second.
             {"StringFromCodePage('abc', 28602)", "ChangeCodePage(): MultiByteToWideChar() failed"},
             {"StringFromCodePage('abc', 28604)", "ChangeCodePage(): MultiByteToWideChar() failed"},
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
