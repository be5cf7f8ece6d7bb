// The names the template list shows: the file name without its extension, by
// Windows' rule for extensions, so both systems list the same names.
#include <gtest/gtest.h>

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

}  // namespace
