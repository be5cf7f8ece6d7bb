// The command as a Unix tool: --version, colours, the installed tree with
// the user's own templates, and the HTML page's escaping.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fieldscope_run.h"
#include "fieldscope_version.h"
#include "html_writer.h"
#include "terminal_colours.h"

namespace {

// Runs a program in a working folder with exactly this environment (plus
// PATH), standard input from /dev/null.
CommandResult RunIn(const std::string& folder, const std::vector<std::string>& arguments,
                    const std::vector<std::pair<std::string, std::string>>& env) {
    TempFolder scratch;
    std::string outPath = scratch.Path() + "/out", errPath = scratch.Path() + "/err";
    pid_t child = fork();
    if (child == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // The capture files are opened before the change of folder, and a folder that cannot be
        // entered exits with 126, so it is not mistaken for the 127 of a failed exec.
        if (chdir(folder.c_str()) != 0) _exit(126);
        // PATH is copied into a string before clearenv, because the pointer getenv returns may not
        // outlive the cleared environment; when PATH is unset the child falls back to
        // /usr/bin:/bin.
        std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
        clearenv();
        setenv("PATH", path.c_str(), 1);
        for (const auto& e : env) setenv(e.first.c_str(), e.second.c_str(), 1);
        std::vector<char*> argv;
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // execvp searches the kept PATH, so arguments[0] can be a bare name such as "cmake";
        // unlike RunGuarded, nothing is put in front of the arguments, so callers name the program
        // themselves.
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // The scratch folder with the capture files lives until the function returns, so both files
    // are still there when they are read back after the child has been reaped.
    int status = 0;
    waitpid(child, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ReadWholeFile(outPath),
            ReadWholeFile(errPath)};
}

// Everything before the last slash of ProgramPath, e.g. "/b/x/fieldscope" gives "/b/x"; with no
// slash rfind gives npos and the whole path comes back.
std::string BuildFolder() {
    std::string program = ProgramPath;
    return program.substr(0, program.rfind('/'));
}

const std::string Sample = std::string(FIELDSCOPE_SOURCE_DIR) + "/samples/sample.png";

TEST(UnixTool, VersionComesFromTheProjectAndMatchesTheModule) {
    CommandResult r = RunCommand({"--version"});
    EXPECT_EQ(r.status, 0) << r.err;
    char module[64];
    // The module line pads the minor version to two digits, so major 1 and minor 5 would read
    // "module: Fieldscope 1.05, host interface 30"; the 64-byte buffer holds that with room to
    // spare.
    snprintf(module, sizeof module, "module: Fieldscope %d.%02d, host interface 30\n", FIELDSCOPE_VERSION_MAJOR,
             FIELDSCOPE_VERSION_MINOR);
    EXPECT_EQ(r.out, std::string("fieldscope ") + FIELDSCOPE_VERSION + "\n" + module);
    // The project version itself must be three dot-separated numbers, such as 2.10.3.
    EXPECT_TRUE(std::regex_match(std::string(FIELDSCOPE_VERSION), std::regex("[0-9]+\\.[0-9]+\\.[0-9]+")));
}

class Colours : public ::testing::Test {
protected:
    void SetUp() override {
        templates = folder.Path() + "/templates";
        // The Lua escapes \233 and \1 are decimal byte values, so the template prints one byte
        // above 127 and one control byte; the tests below look for those raw bytes or for their
        // terminal form.
        folder.Write("templates/plain.lua", "PrintType('DWORD') PrintNumber('12') PrintSLComment('c') CrLf()\n"
                                            "print('caf\\233\\1')\n");
        // A background of the template's own, and a foreground alone.
        folder.Write("templates/painted.lua", "SetStyleColors(4, 0x00FFFF, 0x000000) SetStyleColors(5, 0x0000FF)\n"
                                              "PrintType('DWORD') PrintNumber('12') CrLf()\n");
        file = folder.Write("data.bin", "x");
    }
    // By default NO_COLOR is set but empty; a case passes its own value to see when that variable
    // matters.
    CommandResult Run(const std::string& name, std::vector<std::string> arguments,
                      const std::map<std::string, std::string>& env = {{"NO_COLOR", ""}}) {
        arguments.insert(arguments.begin(), {"--templates", templates, "-t", name});
        arguments.push_back(file);
        return RunCommand(arguments, env);
    }
    TempFolder folder;
    std::string templates;
    std::string file;
};

TEST_F(Colours, ColourChoiceFollowsOptionsAndNoColor) {
    struct Case {
        std::vector<std::string> arguments;
        const char* noColour;
        bool coloured;
        bool converted;  // text for a terminal: UTF-8, control characters as dots
    } cases[] = {
        {{}, "", false, false},  // not a terminal: plain text
        {{"--color=always"}, "", true, true},
        {{"--color"}, "", true, true},
        {{"--color=always"}, "1", true, true},
        {{"--color=auto"}, "", false, false},
        {{"--format", "ansi"}, "", true, true},
        {{"--format", "ansi"}, "1", false, true},
        {{"--format", "ansi", "--color=never"}, "", false, true},
        {{"--format", "text", "--color=always"}, "", false, false},
    };
    for (const Case& c : cases) {
        // Going by the cases, an empty NO_COLOR leaves colour on while "1" turns off only the
        // colour that --format ansi would give by default; an explicit --color=always still wins.
        CommandResult r = Run("plain", c.arguments, {{"NO_COLOR", c.noColour}});
        std::string label = ::testing::PrintToString(c.arguments) + " NO_COLOR=" + c.noColour;
        EXPECT_EQ(r.status, 0) << label << r.err;
        // Any escape byte in the output counts as colour, so this checks that colour is present or
        // absent, not which colours.
        EXPECT_EQ(r.out.find('\033') != std::string::npos, c.coloured) << label << r.out;
        // Converted output has the UTF-8 form and a dot for the control byte; unconverted output
        // keeps both raw bytes, and exactly one of the two forms must appear.
        EXPECT_EQ(r.out.find("caf\xc3\xa9.") != std::string::npos, c.converted) << label << r.out;
        EXPECT_EQ(r.out.find("caf\xe9\x01") != std::string::npos, !c.converted) << label << r.out;
    }
    // An unknown --color value is a usage error with status 2.
    CommandResult bad = Run("plain", {"--color=sometimes"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("bad colour choice: sometimes"), std::string::npos) << bad.err;
}

TEST_F(Colours, TheTerminalKeepsItsBackgroundUnlessATemplateSetOne) {
    CommandResult plain = Run("plain", {"--color=always"});
    // Neither 48; (a background) nor 38;2 (a 24-bit foreground) may appear when only built-in
    // styles are used, so the terminal's own palette and background stay in charge.
    EXPECT_EQ(plain.out.find("48;"), std::string::npos) << plain.out;
    EXPECT_EQ(plain.out.find("38;2"), std::string::npos) << plain.out;
    // Type (blue), number (navy) and comment (green) in the terminal's own
    // palette; the address bar faint.
    EXPECT_NE(plain.out.find("\033[0;2m00000000  "), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("\033[0;94mDWORD"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("\033[0;35m12"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("\033[0;32m"), std::string::npos) << plain.out;

    CommandResult painted = Run("painted", {"--color=always"});
    // Colours are 0x00BBGGRR, so 0x00FFFF is red 255, green 255, blue 0, giving 38;2;255;255;0
    // before the number 12, and the background 0x000000 gives 48;2;0;0;0.
    EXPECT_NE(painted.out.find("\033[0;38;2;255;255;0;48;2;0;0;0m12"), std::string::npos) << painted.out;
    // The foreground-only 0x0000FF of style 5 is mapped to a palette code (91) instead of being
    // sent as 24 bits, as the type DWORD shows.
    EXPECT_NE(painted.out.find("\033[0;91mDWORD"), std::string::npos) << painted.out;
}

TEST(TerminalColours, NearestThemedColour) {
    struct Case {
        uint32_t colour;  // 0x00BBGGRR
        int code;
    } cases[] = {
        {0x000000, 39}, {0xFFFFFF, 39}, {0x808080, 39}, {0xF4F4FF, 39},  // no hue: the terminal's own
        {0x008000, 32}, {0x2020FF, 91}, {0x800000, 35}, {0xFF0000, 94},  // the built-in styles
        {0x00FFFF, 93}, {0x800080, 35}, {0x808000, 36}, {0x0080FF, 91},
    };
    // Greys such as 0x808080 and the nearly white 0xF4F4FF map to 39, the terminal's default
    // foreground, while 0x2020FF, mostly red, maps to 91.
    for (const Case& c : cases) EXPECT_EQ(NearestTerminalColour(c.colour), c.code) << std::hex << c.colour;
}

// The tree as `cmake --install` lays it out, under a scratch prefix, run from
// another working folder with nothing in the environment pointing at it.
class Installed : public ::testing::Test {
protected:
    // The install runs once for the whole suite, from the root folder with only PATH in its
    // environment, into a prefix that TearDownTestSuite deletes again.
    static void SetUpTestSuite() {
        Prefix = new TempFolder;
        CommandResult install =
            RunIn("/", {"cmake", "--install", BuildFolder(), "--prefix", Prefix->Path() + "/usr"}, {});
        ASSERT_EQ(install.status, 0) << install.out << install.err;
    }
    static void TearDownTestSuite() {
        delete Prefix;
        Prefix = nullptr;
    }
    // Each test gets a fresh HOME, and its runs start in HOME/work, away from both the build and
    // the installed tree.
    void SetUp() override {
        elsewhere = home.Path() + "/work";
        mkdir(elsewhere.c_str(), 0700);
    }
    CommandResult Run(std::vector<std::string> arguments) {
        // RunIn execs its first argument, so the installed binary's full path goes in front.
        arguments.insert(arguments.begin(), Prefix->Path() + "/usr/bin/fieldscope");
        return RunIn(elsewhere, arguments, {{"HOME", home.Path()}});
    }
    static TempFolder* Prefix;
    TempFolder home;
    std::string elsewhere;
};
// Out-of-class definition of the static member; it stays null until SetUpTestSuite creates it.
TempFolder* Installed::Prefix;

TEST_F(Installed, LaysOutTheTree) {
    // access with F_OK only checks that each path exists, not that it can be read or run.
    for (const char* file : {"bin/fieldscope", "lib/fieldscope/Fieldscope.so", "lib/fieldscope/libfieldscope-quillon.so",
                             "lib/fieldscope/libfieldscope-desktop.so", "share/fieldscope/templates/png.lua",
                             "share/fieldscope/templates/Include", "share/man/man1/fieldscope.1",
                             "share/bash-completion/completions/fieldscope"})
        EXPECT_EQ(access((Prefix->Path() + "/usr/" + file).c_str(), F_OK), 0) << file;
    CommandResult version = Run({"--version"});
    EXPECT_NE(version.out.find("module: Fieldscope"), std::string::npos) << version.out;
}

TEST_F(Installed, FindsItsTemplatesAndModuleFromAnotherFolder) {
    CommandResult installed = Run({"-t", "png", "--format", "text", Sample});
    EXPECT_EQ(installed.status, 0) << installed.err;
    // The installed tree must list exactly what the build gives from the source templates for the
    // same sample file.
    CommandResult built = RunCommand({"--templates", std::string(FIELDSCOPE_SOURCE_DIR) + "/templates", "-t", "png",
                                      "--format", "text", Sample});
    EXPECT_EQ(installed.out, built.out);
    EXPECT_NE(installed.out.find("IHDR"), std::string::npos) << installed.out;
}

TEST_F(Installed, TheUsersTemplatesComeFirstWithTheirOwnInclude) {
    home.Write(".local/share/fieldscope/templates/png.lua",
               "-- My own PNG\nlocal helper = require 'mine'\nprint(helper.greeting)\n");
    home.Write(".local/share/fieldscope/templates/Include/mine.lua", "return {greeting = 'from my Include'}\n");
    // A file without the .lua extension in the user's folder is also listed as a template, and the
    // list takes its description from its first comment line.
    home.Write(".local/share/fieldscope/templates/tools/notes.txt", "# Notes of mine\nprint('notes')\n");

    CommandResult mine = Run({"-t", "png", "--format", "text", Sample});
    EXPECT_EQ(mine.status, 0) << mine.err;
    EXPECT_EQ(mine.out, "00000000  from my Include\n00000000  \n");
    // A name only the installed folder has runs with the installed Include.
    CommandResult theirs = Run({"-t", "gif", "--format", "text", std::string(FIELDSCOPE_SOURCE_DIR) + "/samples/sample.gif"});
    EXPECT_EQ(theirs.status, 0) << theirs.err << theirs.out;
    // --templates names the only folder.
    CommandResult only = Run({"--templates", Prefix->Path() + "/usr/share/fieldscope/templates", "-t", "png",
                              "--format", "text", Sample});
    EXPECT_NE(only.out.find("IHDR"), std::string::npos) << only.out;

    CommandResult list = Run({"--list"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("notes                    user       Notes of mine\n"), std::string::npos) << list.out;
    // Both PNG templates, the user's first.
    size_t userPng = list.out.find("png                      user       My own PNG\n");
    size_t installedPng = list.out.find("png                      installed  ");
    EXPECT_NE(userPng, std::string::npos) << list.out;
    EXPECT_NE(installedPng, std::string::npos) << list.out;
    EXPECT_LT(userPng, installedPng);
    EXPECT_NE(list.out.find("\nzip                      installed  "), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find("\nmine "), std::string::npos) << "Include is no template: " << list.out;

    // XDG_DATA_HOME moves the user's folder.
    CommandResult moved = RunIn(elsewhere, {Prefix->Path() + "/usr/bin/fieldscope", "-t", "png", "--format", "text", Sample},
                                {{"HOME", home.Path()}, {"XDG_DATA_HOME", home.Path() + "/nowhere"}});
    EXPECT_NE(moved.out.find("IHDR"), std::string::npos) << moved.out;
}

// One search over the user's and the installed folder, whatever ran last:
// signatures of both compete (a user's template wins a tie), a file that no
// signature matches runs nothing, and a user's template has the installed
// helpers and the command's parameters.
TEST_F(Installed, OneSearchOverEveryFolder) {
    // The path of the user's templates folder under HOME, used below to check where detection says
    // a template came from.
    const std::string user = home.Path() + "/.local/share/fieldscope/templates";
    home.Write(".local/share/fieldscope/templates/mine.lua",
               "-- Mine\n-- magic: 0 \"MINE\"\nlocal S = require 'layout'\n"
               "print(type(S.U), Params.answer)\n");
    home.Write(".local/share/fieldscope/templates/mypng.lua",
               "-- My PNG\n-- magic: 0 89 50 4E 47 0D 0A 1A 0A\n-- extensions: png\nprint('my png')\n");
    const std::string elf = std::string(FIELDSCOPE_SOURCE_DIR) + "/samples/sample-x86_64.elf";
    std::string mineFile = home.Write("work/thing.bin", "MINE and more");

    // The "function" printed comes from the installed Include's layout module, and 42 from -D
    // answer=42 through Params.
    CommandResult mine = Run({"--format", "text", "-D", "answer=42", mineFile});
    EXPECT_EQ(mine.status, 0) << mine.err;
    EXPECT_EQ(mine.out, "00000000  function\t42\n00000000  \n");
    // The user's mypng and the installed png both match this file's signature at offset 0; the
    // user's template wins the tie.
    CommandResult tie = Run({"--format", "text", Sample});
    EXPECT_EQ(tie.out, "00000000  my png\n00000000  \n") << tie.err;

    // The user's template ran last; an ELF file is still the installed elf's.
    ASSERT_EQ(Run({"-t", "mine", "--format", "text", elf}).status, 0);
    // Even though the user's mine template ran last, detection still picks the installed elf, and
    // it reports that template's path with no "/../" segments.
    CommandResult detect = Run({"--detect", elf});
    EXPECT_EQ(detect.status, 0) << detect.err;
    EXPECT_EQ(detect.out.find(elf + ": elf (" + Prefix->Path() + "/usr/share/fieldscope/templates/elf.lua)\n"), 0u)
        << detect.out;
    EXPECT_NE(detect.out.find("  from the installed folder " + Prefix->Path() + "/usr/share/fieldscope/templates\n"),
              std::string::npos) << detect.out;
    EXPECT_EQ(detect.out.find("/../"), std::string::npos) << detect.out;
    CommandResult mineDetected = Run({"--detect", mineFile});
    EXPECT_NE(mineDetected.out.find("  from the user folder " + user + "\n"), std::string::npos) << mineDetected.out;

    // Content beats the name: files named .db that are not SQLite databases.
    for (const std::string& content : {std::string("plain text, not a database\n"),
                                       std::string("\xce\x9a\x57\x13\0\0\0\0gdbm-like", 17)}) {
        std::string db = home.Write("work/data.db", content);
        CommandResult r = Run({"--format", "text", db});
        EXPECT_EQ(r.status, 2) << content;
        EXPECT_EQ(r.out, "");
        // A file that no signature matches runs nothing, fails with status 2 and points the user
        // to -t and --list.
        EXPECT_EQ(r.err, "fieldscope: no template matches " + db + "; choose one with -t (fieldscope --list)\n");
    }
}

TEST(Html, TemplateTextNeverBecomesMarkup) {
    TempFolder folder;
    std::string script = folder.Write("t.lua",
                                      "print('</script><script>alert(1)</script>')\n"
                                      "print('<img src=x onerror=alert(2)> & <!-- \"q\" \\\\')\n");
    std::string file = folder.Write("a <b>.bin", "x");
    CommandResult r = RunCommand({"--templates", folder.Path(), "-t", script, "--format", "html", file});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* raw : {"alert(1)</script>", "<img", "<!--", "<b>"})
        EXPECT_EQ(r.out.find(raw), std::string::npos) << raw;
    EXPECT_NE(r.out.find("\\u003c/script\\u003e\\u003cscript\\u003ealert(1)"), std::string::npos);
    EXPECT_NE(r.out.find("\\u003cimg src=x onerror=alert(2)\\u003e \\u0026 \\u003c!-- \\\"q\\\" \\\\"),
              std::string::npos);
    // The file name in the title is escaped with HTML entities, not with JSON escapes.
    EXPECT_NE(r.out.find("<title>" + folder.Path() + "/a &lt;b&gt;.bin - fieldscope</title>"), std::string::npos);
    // Exactly the page's own two scripts of data and one of code.
    size_t scripts = 0;
    // Each later search starts one byte after the previous match, so every <script is counted
    // once.
    for (size_t at = r.out.find("<script"); at != std::string::npos; at = r.out.find("<script", at + 1)) ++scripts;
    EXPECT_EQ(scripts, 3u);
}

TEST(Html, JsonTextForAPage) {
    struct Case {
        std::u16string text;
        std::string json;
    } cases[] = {
        {u"</script>", "\\u003c/script\\u003e"},
        {u"a\"b\\c", "a\\\"b\\\\c"},
        {u"\t\x01&", "\\u0009\\u0001\\u0026"},
        {u"caf\u00e9 \u2028", "caf\xc3\xa9 \\u2028"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"},
        {std::u16string(1, (char16_t)0xD800), "\\ud800"},
    };
    for (const Case& c : cases) EXPECT_EQ(JsonForHtml(c.text), c.json) << c.json;
    // HtmlEscape replaces all five of <, >, &, " and ' with entities, the apostrophe as &#39;.
    EXPECT_EQ(HtmlEscape("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
}

}  // namespace
