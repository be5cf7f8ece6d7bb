// Paths longer than the module's path buffers: refused with a message that
// says so, at the limit still taken.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "fieldscope_run.h"

namespace {

// A folder below `base` whose path is exactly `length` bytes, made of folder
// names no longer than a file system allows.
std::string FolderOfLength(const std::string& base, size_t length) {
    std::string path = base;
    while (path.size() < length) {
        size_t remaining = length - path.size() - 1;
        // Leave at least "/d" for the next round.
        size_t part = remaining <= 200 ? remaining : std::min<size_t>(200, remaining - 2);
        path += "/" + std::string(part, 'd');
        mkdir(path.c_str(), 0700);
    }
    return path;
}

TEST(LongPaths, TemplatesFolderMustLeaveRoomForPackagePath) {
    TempFolder folder;
    std::string data = folder.Write("data.bin", "x");
    struct Case {
        size_t length;
        int status;
        const char* err;
    } cases[] = {
        {245, 0, ""},
        {246, 2, "Fieldscope Error: Templates directory path is too long (the limit is 245 characters)\n"},
        {259, 2, "Fieldscope Error: Templates directory path is too long (the limit is 245 characters)\n"},
        {300, 2, "Fieldscope Error: Templates directory path is too long (the limit is 245 characters)\n"},
    };
    for (const Case& c : cases) {
        std::string templates = FolderOfLength(folder.Path() + "/" + std::to_string(c.length), c.length);
        ASSERT_EQ(templates.size(), c.length);
        // A module of the same name in the current folder must never be the one loaded.
        std::string prefix = templates.substr(folder.Path().size() + 1);
        folder.Write(prefix + "/Include/shared.lua", "return 'from Include'");
        folder.Write(prefix + "/t.lua", "print(require('shared'))");
        folder.Write("shared.lua", "return 'from the current folder'");
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        ASSERT_EQ(chdir(folder.Path().c_str()), 0);
        CommandResult r = RunCommand({"--templates", templates, "-t", "t", "--format", "text", data});
        ASSERT_EQ(chdir(here), 0);
        EXPECT_EQ(r.status, c.status) << c.length << r.err;
        EXPECT_EQ(r.err, c.err) << c.length;
        if (c.status == 0) {
            EXPECT_EQ(r.out, "00000000  from Include\n00000000  \n");
        }
    }
}

TEST(LongPaths, TemplatePathOverTheLimitIsRefused) {
    TempFolder folder;
    std::string data = folder.Write("data.bin", "x");
    std::string templates = folder.Path() + "/templates";
    mkdir(templates.c_str(), 0700);
    for (size_t length : {259, 260, 300}) {
        std::string dir = FolderOfLength(folder.Path() + "/" + std::to_string(length), length - 6);
        std::string path = dir + "/t.lua";
        ASSERT_EQ(path.size(), length);
        folder.Write(path.substr(folder.Path().size() + 1), "print('ran')");
        CommandResult r = RunCommand({"--templates", templates, "-t", path, "--format", "text", data});
        if (length == 259) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "00000000  ran\n00000000  \n");
        } else {
            EXPECT_EQ(r.status, 2) << length;
            EXPECT_EQ(r.err, "Fieldscope Error: Template path is too long (the limit is 259 characters)\n") << length;
            EXPECT_EQ(r.out, "") << length;
        }
    }
}

}  // namespace
