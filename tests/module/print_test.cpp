#include <gtest/gtest.h>

#include "fieldscope_run.h"

TEST(ScriptOutput, PrintLandsInOutputStyleWithOffsets) {
    RunResult run = RunTemplate("print('hello')\nprint(1, 2)\n", "abc");
    EXPECT_TRUE(run.ranToEnd);
    EXPECT_EQ(run.Text(), "hello\n1\t2\n");
    EXPECT_EQ(run.Styled(0), "[1]hello");
}
