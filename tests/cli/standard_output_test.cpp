// Where the listing goes: a write error is reported with status 2 whatever
// the output, and a reader that has gone away ends the command quietly.
#include <gtest/gtest.h>

#include "guarded_command.h"

namespace {

class StandardOutput : public ::testing::Test {
protected:
    void SetUp() override {
        templates = folder.Path() + "/templates";
        // Enough lines that the listing does not fit one buffer.
        folder.Write("templates/many.lua", "for i = 1, 8000 do print('line ' .. i) end\n");
        file = folder.Write("data.bin", "x");
    }
    TempFolder folder;
    std::string templates;
    std::string file;
};

TEST_F(StandardOutput, WriteErrorsGiveAMessageAndStatusTwo) {
    Guard full;
    full.stdoutPath = "/dev/full";
    const std::vector<std::vector<std::string>> runs = {
        {"--templates", templates, "-t", "many", "--format", "text", file},
        {"--templates", templates, "-t", "many", "--format", "json", file},
        {"--templates", templates, "-t", "many", "--format", "ansi", file},
        {"--templates", templates, "--list"},
        {"--help"},
    };
    // Held to the end, or streamed while the template runs (a window of 100
    // lines makes these 8000 stream): the same report.
    for (const char* window : {"", "100"}) {
        full.env["FIELDSCOPE_LISTING_WINDOW"] = window;
        for (const auto& arguments : runs) {
            CommandResult r = RunGuarded(arguments, full);
            EXPECT_EQ(r.status, 2) << arguments[arguments.size() - 2] << " window " << window;
            EXPECT_EQ(r.err, "fieldscope: cannot write the output: No space left on device\n") << arguments.back();
        }
    }
}

// As with cat, a closed pipe ends the command by SIGPIPE with no message;
// the module is unloaded first, so the template is still remembered.
TEST_F(StandardOutput, ClosedPipeEndsQuietlyAndKeepsTheSettings) {
    Guard closed;
    closed.env["XDG_CONFIG_HOME"] = folder.Path() + "/config";
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    closed.stdoutFd = ends[1];
    CommandResult r = RunGuarded({"--templates", templates, "-t", "many", "--format", "text", file}, closed);
    EXPECT_EQ(r.status, 128 + SIGPIPE);
    EXPECT_EQ(r.err, "");
    // The same when the listing streams.
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    closed.stdoutFd = ends[1];
    closed.env["FIELDSCOPE_LISTING_WINDOW"] = "100";
    r = RunGuarded({"--templates", templates, "-t", "many", "--format", "text", file}, closed);
    EXPECT_EQ(r.status, 128 + SIGPIPE);
    EXPECT_EQ(r.err, "");
    closed.env.erase("FIELDSCOPE_LISTING_WINDOW");

    EXPECT_EQ(ReadWholeFile(folder.Path() + "/config/fieldscope/Fieldscope.ini"),
              "[Options]\nSelected=" + templates + "/many.lua\n");
}

}  // namespace
