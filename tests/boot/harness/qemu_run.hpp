// Runs one QEMU process under a deadline and collects what it printed.
#ifndef ORVANE_TESTS_BOOT_QEMU_RUN_HPP
#define ORVANE_TESTS_BOOT_QEMU_RUN_HPP

#include <string>
#include <vector>

namespace boottest {

struct QemuResult {
    bool timed_out = false;   // killed at the deadline
    int exit_status = -1;     // QEMU's exit status when it ended by itself
    std::string output;       // stdout and stderr, interleaved as they came
    double seconds_to_kernel_line = -1;  // from the start to the first kernel line
    double seconds_to_last_output = -1;  // from the start to the last bytes read: shows a hang
    int wakes_after_last_output = 0;     // wakes QEMU's socket took since then: its main loop was alive
    double seconds = 0;       // the whole run
};

// Starts `program` with `arguments` (stdin from /dev/null) and waits until it exits
// or `timeout_seconds` have passed, then kills it. Never waits longer. With a
// `wake_socket`, the path of a socket the program listens on, each second without
// output ends with a wake_listener call on it.
QemuResult run_bounded(const std::string& program, const std::vector<std::string>& arguments,
                       double timeout_seconds, const std::string& wake_socket = "");

// Connects to the listening AF_UNIX socket at `path` without waiting and closes at
// once; true when the listener's queue took the connection. Returns at once also
// when the listener never accepts (its queue full) or nothing listens there.
bool wake_listener(const std::string& path);

// Runs a short command to completion (dtc and the like); returns its exit status and
// puts its output in `output`.
int run_command(const std::vector<std::string>& command, std::string* output = nullptr,
                double timeout_seconds = 30);

}  // namespace boottest

#endif
