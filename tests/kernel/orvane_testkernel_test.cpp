// orvane-testkernel's command line: help and wrong calls.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

struct CommandRun {
    int exit_status;
    std::string output;
};

CommandRun run_command(const std::string& command)
{
    CommandRun run{-1, ""};
    if (FILE* out = popen(command.c_str(), "r")) {
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, out)) > 0)
            run.output.append(chunk, n);
        const int status = pclose(out);
        run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return run;
}

const char usage_line[] = "usage: orvane-testkernel [--size BYTES[K|M]] INPUT OUTPUT\n";

TEST(TestKernelTool, HelpGoesToStdoutWithStatusZero)
{
    for (const char* option : {" --help", " -h"}) {
        SCOPED_TRACE(option);
        const CommandRun run = run_command(std::string(ORVANE_TESTKERNEL) + option + " 2>/dev/null");
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.output, usage_line);
    }
}

TEST(TestKernelTool, AWrongCallGivesTheUsageOnStderrWithStatusTwo)
{
    for (const char* arguments : {"", " in", " --size", " --size 12x in out", " a b c"}) {
        SCOPED_TRACE(arguments);
        const CommandRun run = run_command("(" + std::string(ORVANE_TESTKERNEL) + arguments + " >/dev/null) 2>&1");
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.output, usage_line);
    }
}

}  // namespace
