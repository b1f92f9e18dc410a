#include "tests/boot/harness/qemu_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace boottest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kernel_line_marker = "ORVANE-KERNEL ";
constexpr double wake_after_quiet_seconds = 1;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

pid_t spawn(const std::vector<std::string>& command, int output_fd) {
    std::vector<char*> argv;
    for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // Child: its own process group, so that the whole group can be killed.
    setpgid(0, 0);
    const int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, STDIN_FILENO);
    dup2(output_fd, STDOUT_FILENO);
    dup2(output_fd, STDERR_FILENO);
    execvp(argv[0], argv.data());
    const char message[] = "exec failed\n";
    (void)!write(STDERR_FILENO, message, sizeof message - 1);
    _exit(127);
}

}  // namespace

bool wake_listener(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool taken =
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 || errno == EINPROGRESS;
    close(fd);
    return taken;
}

QemuResult run_bounded(const std::string& program, const std::vector<std::string>& arguments,
                       double timeout_seconds, const std::string& wake_socket) {
    QemuResult result;
    std::vector<std::string> command{program};
    command.insert(command.end(), arguments.begin(), arguments.end());

    int pipe_fd[2];
    if (pipe(pipe_fd) != 0) {
        result.output = "pipe failed";
        return result;
    }
    const Clock::time_point start = Clock::now();
    const pid_t pid = spawn(command, pipe_fd[1]);
    close(pipe_fd[1]);
    if (pid < 0) {
        close(pipe_fd[0]);
        result.output = "fork failed";
        return result;
    }

    char buffer[65536];
    Clock::time_point quiet_since = start;  // the last output or wake
    for (;;) {
        const double left = timeout_seconds - seconds_since(start);
        if (left <= 0) {
            result.timed_out = true;
            break;
        }
        double wait = left;
        if (!wake_socket.empty()) {
            const double until_wake = wake_after_quiet_seconds - seconds_since(quiet_since);
            if (until_wake <= 0) {
                // QEMU 7.2's main loop can compute its timer deadline just before the
                // guest's new virtual-timer compare value takes effect; the guest's
                // write never wakes the main loop, so a guest idling in wfi until that
                // timer sleeps for good. Any event on one of the main loop's file
                // descriptors makes it compute the deadline again: a connection to a
                // socket the guest cannot see. Never a blocking connect: a QEMU that
                // hangs for real would keep it, and the run, past the deadline.
                if (wake_listener(wake_socket)) ++result.wakes_after_last_output;
                quiet_since = Clock::now();
                continue;
            }
            if (until_wake < wait) wait = until_wake;
        }
        pollfd fd{pipe_fd[0], POLLIN, 0};
        const int ready = poll(&fd, 1, static_cast<int>(wait * 1000) + 1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;  // the checks above wake QEMU or end the loop
        const ssize_t n = read(pipe_fd[0], buffer, sizeof buffer);
        if (n <= 0) break;  // QEMU closed its output: it has ended
        const size_t searched_from = result.output.size() > 16 ? result.output.size() - 16 : 0;
        result.output.append(buffer, static_cast<size_t>(n));
        quiet_since = Clock::now();
        result.seconds_to_last_output = seconds_since(start);
        result.wakes_after_last_output = 0;
        if (result.seconds_to_kernel_line < 0 &&
            result.output.find(kernel_line_marker, searched_from) != std::string::npos)
            result.seconds_to_kernel_line = seconds_since(start);
    }
    close(pipe_fd[0]);

    if (result.timed_out) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!result.timed_out && WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    result.seconds = seconds_since(start);
    return result;
}

int run_command(const std::vector<std::string>& command, std::string* output, double timeout_seconds) {
    std::vector<std::string> arguments(command.begin() + 1, command.end());
    const QemuResult result = run_bounded(command.front(), arguments, timeout_seconds);
    if (output) *output = result.output;
    return result.timed_out ? -1 : result.exit_status;
}

}  // namespace boottest
