// The settings file that remembers the last template: shared by runs at
// once, kept whole with the keys of others, and holding absolute paths.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "guarded_command.h"

namespace {

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        templates = folder.Path() + "/templates";
        // alpha's signature picks it for the data file; beta only by name.
        folder.Write("templates/alpha.lua", "-- alpha\n-- magic: 0 \"x\"\nprint('alpha')");
        folder.Write("templates/beta.lua", "print('beta')");
        data = folder.Write("data.bin", "x");
        config = folder.Path() + "/config";
        settings = config + "/fieldscope/Fieldscope.ini";
    }
    CommandResult Run(std::vector<std::string> arguments) {
        Guard guard;
        guard.env["XDG_CONFIG_HOME"] = config;
        arguments.push_back(data);
        return RunGuarded(arguments, guard);
    }
    TempFolder folder;
    std::string templates, data, config, settings;
};

// Eight runs at a time, half naming a template and half taking the one the
// file's signature picks: every run finds a template, and the file is whole
// at the end with the other keys still in it.
TEST_F(SettingsFile, ConcurrentRunsShareTheFile) {
    folder.Write("config/fieldscope/Fieldscope.ini",
                 "; kept by hand\n[Window]\nWidth=640\n\n[Options]\nColour=blue\nSelected=" + templates +
                     "/alpha.lua\nDepth = 3\n");
    for (int round = 0; round < 6; ++round) {
        std::vector<pid_t> children;
        for (int k = 0; k < 8; ++k) {
            pid_t child = fork();
            if (child == 0) {
                std::vector<std::string> arguments = {"--templates", templates, "--format", "text"};
                if (k % 2 == 0) arguments.insert(arguments.end(), {"-t", k % 4 ? "alpha" : "beta"});
                CommandResult r = Run(arguments);
                bool ok = r.status == 0 && (r.out == "00000000  alpha\n00000000  \n" ||
                                            r.out == "00000000  beta\n00000000  \n");
                if (!ok) fprintf(stderr, "run %d: status %d: %s", k, r.status, r.err.c_str());
                _exit(ok ? 0 : 1);
            }
            children.push_back(child);
        }
        int failed = 0;
        for (pid_t child : children) {
            int status = 0;
            waitpid(child, &status, 0);
            failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        EXPECT_EQ(failed, 0) << "round " << round;
        std::string text = ReadWholeFile(settings);
        bool whole = text == "; kept by hand\n[Window]\nWidth=640\n\n[Options]\nColour=blue\nSelected=" + templates +
                                 "/alpha.lua\nDepth = 3\n" ||
                     text == "; kept by hand\n[Window]\nWidth=640\n\n[Options]\nColour=blue\nSelected=" + templates +
                                 "/beta.lua\nDepth = 3\n";
        EXPECT_TRUE(whole) << "round " << round << ":\n" << text;
    }
}

TEST_F(SettingsFile, KeyIsAddedWhereTheFileLacksIt) {
    struct Case {
        std::string before, after;
    } cases[] = {
        {"", "[Options]\nSelected=T\n"},
        {"[Other]\nA=1", "[Other]\nA=1\n[Options]\nSelected=T\n"},
        {"[options]\r\nX=1\r\n\r\n[Later]\r\n", "[options]\r\nX=1\r\nSelected=T\n\r\n[Later]\r\n"},
        {"[Options]\nselected = /gone.lua\nselected=/twice.lua\n", "[Options]\nSelected=T\nselected=/twice.lua\n"},
    };
    for (const Case& c : cases) {
        folder.Write("config/fieldscope/Fieldscope.ini", c.before);
        CommandResult r = Run({"--templates", templates, "-t", "alpha", "--format", "text"});
        EXPECT_EQ(r.status, 0) << r.err;
        std::string expected = c.after;
        expected.replace(expected.find("=T") + 1, 1, templates + "/alpha.lua");
        EXPECT_EQ(ReadWholeFile(settings), expected) << c.before;
    }
}

// A settings folder that cannot be written does not fail the run, but the
// run says that the template will not be remembered.
TEST_F(SettingsFile, UnwritableFolderIsReported) {
    config = folder.Write("not-a-folder", "");
    CommandResult r = Run({"--templates", templates, "-t", "beta", "--format", "text"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "00000000  beta\n00000000  \n");
    EXPECT_EQ(r.err, "fieldscope: cannot remember the template in " + config + "/fieldscope/Fieldscope.ini: Not a directory\n");
}

// A relative templates folder is remembered as an absolute path, so that a
// run from another folder finds the template (the terminal tests choose it).
TEST_F(SettingsFile, RememberedPathsAreAbsolute) {
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(folder.Path().c_str()), 0);
    CommandResult first = Run({"--templates", "templates/", "-t", "beta", "--format", "text"});
    ASSERT_EQ(chdir(here), 0);
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(ReadWholeFile(settings), "[Options]\nSelected=" + templates + "/beta.lua\n");
}

}  // namespace
