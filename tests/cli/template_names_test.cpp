// The names the template list shows: the file name without its extension, by
// Windows' rule for extensions, so both systems list the same names.
#include <gtest/gtest.h>
#include <unistd.h>

#include "fieldscope_run.h"

namespace {

TEST(TemplateNames, ListDropsTheExtensionAsWindowsDoes) {
    TempFolder folder;
    const char* const files[] = {
        ".hidden",      // all extension: an empty name
        "my.file v2",   // a space after the last dot: no extension
        "a.b.lua",      // only the last extension goes
        "trail.",       // an empty extension
        "plain",
        "x.tar gz",
        "sub/dot.dir/inner.lua",  // dots in folders play no part
    };
    for (const char* file : files) folder.Write(std::string("templates/") + file, "-- " + std::string(file) + "\n");
    CommandResult r = RunCommand({"--templates", folder.Path() + "/templates", "--list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "                         .hidden\n"
              "a.b                      a.b.lua\n"
              "inner                    sub/dot.dir/inner.lua\n"
              "my.file v2               my.file v2\n"
              "plain                    plain\n"
              "trail                    trail.\n"
              "x.tar gz                 x.tar gz\n");

    // -t finds a template by the name the list shows.
    std::string data = folder.Write("data.bin", "x");
    CommandResult chosen = RunCommand({"--templates", folder.Path() + "/templates", "-t", "my.file v2", "--format",
                                       "json", data});
    EXPECT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_NE(chosen.out.find("/templates/my.file v2\"}"), std::string::npos) << chosen.out;
}

// Which files the walk of the templates folder offers: every file at any
// depth, but nothing inside a folder named Include (any case, any depth); a
// file named Include is a template. Links count as what they point to, and
// one that points nowhere is left out.
TEST(TemplateNames, WalkSkipsIncludeFoldersAtAnyDepth) {
    TempFolder folder;
    const char* const files[] = {
        "top.lua", "Include/shared.lua", "include/lower.lua", "sub/Include/deep.lua", "sub/deeper/nested.lua",
        "other/Include", "elsewhere/linked.lua",
    };
    for (const char* file : files) folder.Write(std::string("templates/") + file, "-- " + std::string(file) + "\n");
    std::string templates = folder.Path() + "/templates";
    ASSERT_EQ(symlink("../elsewhere", (templates + "/sub/link").c_str()), 0);
    ASSERT_EQ(symlink("missing.lua", (templates + "/dangling.lua").c_str()), 0);
    CommandResult r = RunCommand({"--templates", templates, "--list"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Sorted by name; the linked folder is walked once, though two ways lead there.
    EXPECT_EQ(r.out,
              "Include                  other/Include\n"
              "linked                   elsewhere/linked.lua\n"
              "nested                   sub/deeper/nested.lua\n"
              "top                      top.lua\n");
}

}  // namespace
