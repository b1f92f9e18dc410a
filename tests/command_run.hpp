// Host tests that call a tool as a user would: through the shell, with its output
// collected.
#ifndef ORVANE_TESTS_COMMAND_RUN_HPP
#define ORVANE_TESTS_COMMAND_RUN_HPP

#include <sys/wait.h>

#include <cstdio>
#include <string>

struct CommandRun {
    int exit_status;  // -1 when the command did not exit
    std::string output;
};

// The command's standard output; the command line itself may redirect.
inline CommandRun run_command(const std::string& command)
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

// Standard output and standard error together, as a user sees them.
inline CommandRun run_command_with_stderr(const std::string& command)
{
    return run_command(command + " 2>&1");
}

#endif
