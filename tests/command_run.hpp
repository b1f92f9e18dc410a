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

// Whether this build runs under AddressSanitizer, which keeps some signals for itself
// and reserves more address space than a limit on it allows.
inline bool under_address_sanitizer()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

// A shell command line's limit on a tool's address space (1 GiB), so that a tool that
// reads an endless input whole fails instead of taking the machine's memory; nothing
// under the sanitizers.
inline std::string memory_limit()
{
    return under_address_sanitizer() ? "" : "ulimit -v 1048576; ";
}

#endif
