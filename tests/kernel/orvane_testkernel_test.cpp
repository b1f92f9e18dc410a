// orvane-testkernel's command line: help and wrong calls.
#include "tests/command_run.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

const char usage_line[] = "usage: orvane-testkernel [--size BYTES[K|M]] INPUT OUTPUT\n";

TEST(TestKernelTool, HelpGoesToStdoutWithStatusZero)
{
    for (const char* option : {" --help", " -h"}) {
        SCOPED_TRACE(option);
        // With stderr discarded, the match below shows that the help text came from stdout.
        const CommandRun run = run_command(std::string(ORVANE_TESTKERNEL) + option + " 2>/dev/null");
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.output, usage_line);
    }
}

TEST(TestKernelTool, AWrongCallGivesTheUsageOnStderrWithStatusTwo)
{
    // In turn: no arguments, one path, an option without its value, a bad suffix, one path too
    // many.
    for (const char* arguments : {"", " in", " --size", " --size 12x in out", " a b c"}) {
        SCOPED_TRACE(arguments);
        // The inner redirection drops stdout before the outer one merges stderr into the captured
        // stream.
        const CommandRun run = run_command("(" + std::string(ORVANE_TESTKERNEL) + arguments + " >/dev/null) 2>&1");
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.output, usage_line);
    }
}

}  // namespace
