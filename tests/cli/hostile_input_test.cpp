// What the command is handed that could hang it or pass unnoticed: FIFOs,
// devices and folder loops among the templates, signals in the middle of a
// run, time limits at the edge, values out of range and outputs that fail.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "guarded_command.h"
#include "quillon.h"

namespace {

class HostileInput : public ::testing::Test {
protected:
    void SetUp() override {
        templates = folder.Path() + "/templates";
        folder.Write("templates/alpha.lua", "-- Alpha\n-- magic: 0 \"AL\"\nprint('alpha')\n");
        data = folder.Write("data.bin", "ALPHA");
        guard.seconds = 15;
    }
    TempFolder folder;
    std::string templates, data;
    Guard guard;
};

// A FIFO or a device named as the template, or lying in the templates folder,
// is refused or passed over at once; a link back to a parent folder is
// followed once, so the walk ends and lists each template once.
TEST_F(HostileInput, FifosDevicesAndLoopsAmongTheTemplates) {
    std::string fifo = templates + "/fifo.lua";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", (templates + "/zero.lua").c_str()), 0);
    ASSERT_EQ(mkdir((templates + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(symlink("..", (templates + "/sub/up").c_str()), 0);
    for (const std::string& named : {fifo, std::string("/dev/zero")}) {
        CommandResult r = RunGuarded({"--templates", templates, "-t", named, data}, guard);
        EXPECT_EQ(r.status, 2) << named;
        EXPECT_EQ(r.err, "fieldscope: " + named + ": not a regular file\n");
    }
    CommandResult list = RunGuarded({"--templates", templates, "--list"}, guard);
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, "alpha                    Alpha\n    magic: 0 \"AL\"\n");
    CommandResult detect = RunGuarded({"--templates", templates, "--detect", data}, guard);
    EXPECT_EQ(detect.status, 0) << detect.err;
    CommandResult run = RunGuarded({"--templates", templates, "--format", "text", data}, guard);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "00000000  alpha\n00000000  \n");
}

// The start-up chunk must be a regular file too; when it cannot be loaded,
// the Lua error behind the module's message follows it.
TEST_F(HostileInput, StartupChunkErrorsAreNamed) {
    folder.Write("templates/Include/Fieldscope.dat", "local x = = 1\n");
    CommandResult broken = RunGuarded({"--templates", templates, "-t", "alpha", data}, guard);
    EXPECT_EQ(broken.status, 2);
    EXPECT_EQ(broken.err, "Fieldscope Error: Couldn't load Fieldscope.dat\n"
                          "fieldscope: Fieldscope.dat:1: unexpected symbol near '='\n");
    std::string chunk = templates + "/Include/Fieldscope.dat";
    ASSERT_EQ(unlink(chunk.c_str()), 0);
    ASSERT_EQ(mkfifo(chunk.c_str(), 0600), 0);
    CommandResult fifo = RunGuarded({"--templates", templates, "-t", "alpha", data}, guard);
    EXPECT_EQ(fifo.status, 2);
    EXPECT_NE(fifo.err.find("fieldscope: cannot open " + chunk + ": not a regular file\n"), std::string::npos)
        << fifo.err;
}

// SIGTERM and SIGHUP end the run as an abort does: the finished lines are
// out, the JSON listing is closed with its final object, the template is
// remembered, and the status is 128 + the signal.
TEST_F(HostileInput, TerminationSignalsEndTheRunInOrder) {
    folder.Write("templates/endless.lua", "local i = 0\nwhile true do i = i + 1 if i % 100000 == 0 then print(i) end end\n");
    for (int number : {SIGTERM, SIGHUP}) {
        TempFolder output;
        Guard timed = guard;
        timed.stdoutPath = output.Path() + "/out";
        timed.env["XDG_CONFIG_HOME"] = output.Path() + "/config";
        timed.env["FIELDSCOPE_LISTING_WINDOW"] = "1";
        pid_t watcher = fork();
        if (watcher == 0) {
            // The run is under way once its first lines are out.
            for (int i = 0; i < 500 && ReadWholeFile(timed.stdoutPath).find("\"line\": 2,") == std::string::npos; ++i)
                usleep(10000);
            system(("pkill -" + std::to_string(number) + " -f 'fieldscope --templates " + templates + " -t endless'").c_str());
            _exit(0);
        }
        CommandResult r = RunGuarded({"--templates", templates, "-t", "endless", "--format", "json", data}, timed);
        waitpid(watcher, nullptr, 0);
        EXPECT_EQ(r.status, 128 + number) << r.err;
        std::string out = ReadWholeFile(timed.stdoutPath);
        EXPECT_NE(out.find("\"text\": \"Script aborted\""), std::string::npos) << out.substr(out.size() > 400 ? out.size() - 400 : 0);
        EXPECT_NE(out.find("{\"exit\": " + std::to_string(128 + number) + ", "), std::string::npos);
        EXPECT_EQ(out.back(), '\n');
        EXPECT_NE(ReadWholeFile(output.Path() + "/config/fieldscope/Fieldscope.ini").find("endless.lua"),
                  std::string::npos);
    }
}

// Values at the edge of what an option takes.
TEST_F(HostileInput, OptionValuesAtTheirEdges) {
    for (const char* limit : {"inf", "1e300", "9.3e9"}) {
        CommandResult r = RunGuarded({"--templates", templates, "-t", "alpha", "--timeout", limit, "--format", "text", data}, guard);
        EXPECT_EQ(r.status, 0) << limit << ": " << r.err;
    }
    for (const char* page : {"0", "42", "1200"}) {
        CommandResult r = RunGuarded({"--templates", templates, "-t", "alpha", "--ansi-codepage", page, data}, guard);
        EXPECT_EQ(r.status, 2) << page;
        EXPECT_EQ(r.err.find(std::string("fieldscope: unknown code page: ") + page + " (known: "), 0u) << r.err;
        EXPECT_NE(r.err.find(" 1250-1258, "), std::string::npos) << r.err;
    }
    Guard full = guard;
    full.stdoutPath = "/dev/full";
    for (const char* option : {"--version", "--help"}) {
        CommandResult r = RunGuarded({option}, full);
        EXPECT_EQ(r.status, 2) << option;
        EXPECT_NE(r.err.find("cannot write the output"), std::string::npos) << option << ": " << r.err;
    }
}

}  // namespace
