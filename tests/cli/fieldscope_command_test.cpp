// The command as a user runs it: options, output formats, exit status and
// bad input.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fieldscope_run.h"

namespace {

// Each test gets a fresh fixture, so every test has its own temporary folder with a templates
// folder and a 32-byte data file of 'A' bytes.
class Command : public ::testing::Test {
protected:
    // The folder holds the cases the listing must handle. Descriptions come after "--" or "#" with
    // their spaces trimmed. There is a .txt template in a subfolder and an Include folder whose
    // file is never listed. One template has a syntax error, and one loops forever.
    void SetUp() override {
        templates = folder.Path() + "/templates";
        folder.Write("templates/zeta.lua", "-- Last of all\nprint('zeta')\n");
        folder.Write("templates/Alpha.lua", "#  First one\nprint('alpha', BytesTillEOF and 1 or 0)\n");
        folder.Write("templates/sub/middle.txt", "local x = 1\nprint('middle')\n");
        folder.Write("templates/Include/helper.lua", "-- not a template\n");
        folder.Write("templates/broken.lua", "print('x'\n");
        folder.Write("templates/forever.lua", "print('spinning')\nwhile true do end\n");
        file = folder.Write("data.bin", std::string(32, 'A'));
    }
    // Puts --templates first so each run uses this fixture's folder; tests of the folder option or
    // the environment call RunCommand directly.
    CommandResult Run(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"--templates", templates});
        return RunCommand(arguments);
    }
    TempFolder folder;
    std::string templates;
    std::string file;
};

// Names are sorted and padded to one column. A template without a description line still gets its
// row, with nothing after the padding.
TEST_F(Command, ListShowsTemplatesSortedWithDescriptions) {
    CommandResult r = Run({"--list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Alpha                    First one\n"
              "broken                   \n"
              "forever                  \n"
              "middle                   \n"
              "zeta                     Last of all\n");
}

// A bare name, a name with .lua and a full path all pick the same template. Each text line is an
// eight-digit hex offset, two spaces and the line's text, and the listing ends with an empty line.
TEST_F(Command, TemplateByNameOrPathAndTextOutput) {
    for (const std::string& name : {std::string("zeta"), std::string("zeta.lua"), templates + "/zeta.lua"}) {
        CommandResult r = Run({"-t", name, "--format", "text", file});
        EXPECT_EQ(r.status, 0) << name << r.err;
        EXPECT_EQ(r.out, "00000000  zeta\n00000000  \n") << name;
    }
}

// Each listing line is one JSON object whose offset is 0 even with -o 0x10, so offsets are
// relative to the start. The closing object gives the exit status, the messages, the answered
// dialogs (here the template choice, with its full path) and goto.
TEST_F(Command, JsonOutput) {
    CommandResult r = Run({"-t", "zeta", "--format", "json", "-o", "0x10", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "{\"line\": 1, \"offset\": 0, \"level\": 0, \"header\": false, \"text\": \"zeta\", \"styles\": [[0, 4, 1]]}\n"
              "{\"line\": 2, \"offset\": 0, \"level\": 0, \"header\": false, \"text\": \"\", \"styles\": []}\n"
              "{\"exit\": 0, \"messages\": [], \"dialogs\": [{\"kind\": \"template\", \"caption\": \"Select Template\", "
              "\"text\": \"\", \"answer\": \"" + templates + "/zeta.lua\"}], \"goto\": null}\n");
}

TEST_F(Command, GotoPrintsTheAbsoluteOffset) {
    CommandResult r = Run({"-t", "zeta", "-o", "20", "--goto", "1", "--format", "text", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("goto 0x00000014\n"), std::string::npos) << r.out;
}

TEST_F(Command, TemplateErrorsExitWithOne) {
    CommandResult broken = Run({"-t", "broken", "--format", "text", file});
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.out.find("broken.lua:2"), std::string::npos) << broken.out;

    // The time limit may land before the template's first print on a busy
    // machine, so only the end of the listing is certain.
    CommandResult aborted = Run({"-t", "forever", "--timeout", "0.2", "--format", "text", file});
    EXPECT_EQ(aborted.status, 1);
    EXPECT_NE(aborted.out.find("Script aborted"), std::string::npos) << aborted.out;
}

// A limit that passes before a quick template even starts: the template
// may still run to its end between two stop requests, but the run never
// counts as complete.
TEST_F(Command, ATimeoutThatPassedNeverEndsWithZero) {
    // The outcome depends on timing, so five runs give a lucky early finish five chances to show
    // up as status 0.
    for (int i = 0; i < 5; ++i) {
        CommandResult r = Run({"-t", "zeta", "--timeout", "0.000001", "--format", "text", file});
        EXPECT_EQ(r.status, 1) << r.err << r.out;
    }
}

// The program runs in a forked child so that a real SIGINT reaches it; its stdout goes to a file
// that is read after it exits.
TEST_F(Command, CtrlCAbortsTheTemplate) {
    std::string out = folder.Path() + "/out";
    std::string started = folder.Path() + "/started";
    // The template creates a marker file before looping, so the signal is sent only once Lua code
    // runs; the wait loop also ends if the child dies first.
    folder.Write("templates/signals.lua", "io.open([[" + started + "]], 'w'):close()\nwhile true do end\n");
    pid_t child = fork();
    if (child == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDOUT_FILENO);
        execl(ProgramPath, ProgramPath, "--templates", templates.c_str(), "-t", "signals", "--format", "text",
              file.c_str(), (char*)nullptr);
        // If execl fails, the child leaves at once and never returns into the test framework.
        _exit(127);
    }
    // One Ctrl-C, once the template says it runs.
    int status = 0;
    while (access(started.c_str(), F_OK) != 0 && waitpid(child, &status, WNOHANG) == 0) usleep(1000);
    kill(child, SIGINT);
    waitpid(child, &status, 0);
    // The program must catch Ctrl-C and exit with 1 itself; if the signal killed it, WIFEXITED
    // would be false.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    FILE* listing = fopen(out.c_str(), "r");
    ASSERT_NE(listing, nullptr);
    char text[4096] = "";
    // Reads at most 4095 bytes and ends the text at the count read, so strstr always gets a
    // terminated string.
    text[fread(text, 1, sizeof text - 1, listing)] = '\0';
    fclose(listing);
    EXPECT_NE(strstr(text, "Script aborted"), nullptr) << text;
}

// Bad arguments and bad files exit with 2, with the reason on stderr and nothing on stdout;
// failing templates exit with 1 after a listing. The offset 33 lies past the 32-byte file.
TEST_F(Command, BadInputGivesAMessageAndStatusTwo) {
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {{"-t", "zeta", "/nonexistent/file"}, "No such file"},
        {{"-t", "zeta", "/tmp"}, "not a regular file"},
        {{"-t", "nosuch", "FILE"}, "no such template: nosuch"},
        {{"-t", "zeta", "-o", "33", "FILE"}, "offset beyond the end of the file"},
        {{"-t", "zeta", "-o", "x1", "FILE"}, "bad offset"},
        {{"--frobnicate", "FILE"}, "unknown option: --frobnicate"},
        {{"-t"}, "option needs a value"},
        {{"-t", "zeta"}, "no file given"},
        {{"--format", "xml", "FILE"}, "unknown format: xml"},
        {{"FILE"}, "no template matches"},
    };
    for (Case& c : cases) {
        // Each "FILE" argument becomes the data file's path, which exists only after SetUp.
        for (std::string& a : c.arguments)
            if (a == "FILE") a = file;
        CommandResult r = Run(c.arguments);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << c.message;
    }
}

// A templates folder that is missing or not a folder is named as given.
TEST_F(Command, BadTemplatesFolderIsNamedAsGiven) {
    // RunCommand is called directly so that no second --templates is added. The
    // FIELDSCOPE_TEMPLATES variable is set empty in the second run so that only the option is
    // judged.
    CommandResult missing = RunCommand({"--templates", folder.Path() + "/none", "-t", "zeta", file});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "fieldscope: --templates " + folder.Path() + "/none: No such file or directory\n");
    CommandResult notFolder = RunCommand({"--templates", file, "-t", "zeta", file},
                                         {{"FIELDSCOPE_TEMPLATES", ""}});
    EXPECT_EQ(notFolder.status, 2);
    EXPECT_EQ(notFolder.err, "fieldscope: --templates " + file + ": not a folder\n");
    // Without --templates the folder comes from the environment, and the message names the
    // variable in place of the option.
    CommandResult fromEnvironment = RunCommand({"-t", "zeta", file}, {{"FIELDSCOPE_TEMPLATES", file}});
    EXPECT_EQ(fromEnvironment.err, "fieldscope: FIELDSCOPE_TEMPLATES " + file + ": not a folder\n");
}

// The template of the last run is remembered, but never runs unasked on a
// file that no signature matches: without a terminal to ask on, that run
// ends with status 2 and no listing.
TEST_F(Command, RememberedTemplateNeverRunsUnasked) {
    // XDG_CONFIG_HOME points into the temporary folder, so the remembered choice is written there
    // as the template's full path under [Options].
    std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", folder.Path() + "/config"}};
    CommandResult first = RunCommand({"--templates", templates, "-t", "zeta", "--format", "text", file}, env);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(ReadWholeFile(folder.Path() + "/config/fieldscope/Fieldscope.ini"),
              "[Options]\nSelected=" + templates + "/zeta.lua\n");
    // A run on the same file without -t does not use the stored path, and its hint points to -t
    // and --list.
    CommandResult again = RunCommand({"--templates", templates, "--format", "text", file}, env);
    EXPECT_EQ(again.status, 2);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, "fieldscope: no template matches " + file + "; choose one with -t (fieldscope --list)\n");
}

TEST_F(Command, HelpAndUsage) {
    CommandResult r = RunCommand({"--help"});
    EXPECT_EQ(r.status, 0);
    // rfind starting at position 0 only matches at the start, so this checks that the help begins
    // with the usage line.
    EXPECT_EQ(r.out.rfind("Usage: fieldscope [options] FILE...\n", 0), 0u);
}

}  // namespace
