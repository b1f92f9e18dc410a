// The harness's bounded runs and its wake of QEMU's main loop, on the host: stand-in
// commands in place of QEMU, and listeners of the test's own in place of its socket.
#include "tests/boot/harness/qemu_run.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

namespace boottest {
namespace {

// A blocked call is released after this long, so that a wake that blocks fails the
// test instead of hanging it. A guard against hangs, not a measure of speed.
constexpr std::chrono::seconds hang_guard{30};

enum class Kind {
    room,     // listens with room in its queue, never accepts
    full,     // listens with its queue full, never accepts
    unbound,  // no socket at the path
    closed,   // a socket file nobody listens on any more
};

// An AF_UNIX listener at a fresh path, with its queue filled as asked.
class Listener {
public:
    explicit Listener(Kind kind) {
        std::string pattern = "/tmp/orvane-wake-test-XXXXXX";
        if (mkdtemp(pattern.data())) dir_ = pattern;
        path_ = dir_ + "/wake.sock";
        if (kind == Kind::unbound) return;
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const sockaddr_un address = address_of(path_);
        EXPECT_EQ(bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << strerror(errno);
        EXPECT_EQ(listen(listener_, kind == Kind::room ? 16 : 0), 0) << strerror(errno);
        if (kind == Kind::full) fill_queue();
        if (kind == Kind::closed) release();
    }
    ~Listener() {
        release();
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    const std::string& path() const { return path_; }

    // Takes every connection waiting in the queue; returns how many there were and
    // whether each had been closed by its far end already.
    int take_waiting(bool* all_closed) {
        int count = 0;
        *all_closed = true;
        for (;;) {
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) break;
            char byte;
            if (read(fd, &byte, 1) != 0) *all_closed = false;
            close(fd);
            ++count;
        }
        return count;
    }

    // Closes the listener and its own connections: a connect blocked on it returns.
    void release() {
        for (int fd : fillers_) close(fd);
        fillers_.clear();
        if (listener_ >= 0) close(listener_);
        listener_ = -1;
    }

private:
    static sockaddr_un address_of(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        return address;
    }

    // Connects without waiting until the queue refuses more (a handful at most).
    void fill_queue() {
        const sockaddr_un address = address_of(path_);
        for (int attempt = 0; attempt < 64; ++attempt) {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                EXPECT_EQ(errno, EAGAIN) << strerror(errno);
                close(fd);
                return;
            }
            fillers_.push_back(fd);
        }
        ADD_FAILURE() << "the listener's queue never filled";
    }

    std::string dir_, path_;
    int listener_ = -1;
    std::vector<int> fillers_;
};

// Runs `call` with the hang guard; a call still blocked at the guard fails the test
// and is released by closing the listener it waits on.
template <typename Call>
auto guarded(Listener& listener, Call call) {
    auto done = std::async(std::launch::async, call);
    if (done.wait_for(hang_guard) != std::future_status::ready) {
        ADD_FAILURE() << "still blocked on a listener that never accepts";
        listener.release();
    }
    return done.get();
}

struct WakeCase {
    const char* name;
    Kind kind;
    bool taken;  // the listener's queue takes the connection
};

class WakeListener : public testing::TestWithParam<WakeCase> {};

TEST_P(WakeListener, ReturnsAtOnceWhateverTheListenerDoes) {
    Listener listener(GetParam().kind);
    const bool taken = guarded(listener, [&] { return wake_listener(listener.path()); });
    EXPECT_EQ(taken, GetParam().taken);
    if (GetParam().kind == Kind::room) {
        bool all_closed = false;
        EXPECT_EQ(listener.take_waiting(&all_closed), 1);
        EXPECT_TRUE(all_closed) << "the wake left its connection open";
    }
}

INSTANTIATE_TEST_SUITE_P(Listeners, WakeListener,
                         testing::Values(WakeCase{"QueueWithRoom", Kind::room, true},
                                         WakeCase{"QueueFull", Kind::full, false},
                                         WakeCase{"NoSocket", Kind::unbound, false},
                                         WakeCase{"NobodyListening", Kind::closed, false}),
                         [](const testing::TestParamInfo<WakeCase>& info) { return std::string(info.param.name); });

TEST(WakeListener, PathLongerThanASocketAddressIsRefused) {
    EXPECT_FALSE(wake_listener("/tmp/" + std::string(sizeof(sockaddr_un::sun_path), 'w')));
}

// A run that prints nothing, against a wake socket whose listener never accepts with
// its queue full (a QEMU that hangs for real): the wakes never hold it up.
TEST(BoundedRun, SilentRunEndsAtItsDeadline) {
    Listener listener(Kind::full);
    constexpr double deadline = 2.5;
    const QemuResult run =
        guarded(listener, [&] { return run_bounded("sleep", {"60"}, deadline, listener.path()); });
    EXPECT_TRUE(run.timed_out);
    EXPECT_EQ(run.exit_status, -1);
    EXPECT_GE(run.seconds, deadline);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.seconds_to_last_output, -1) << "no output, yet a time of the last output";
    EXPECT_EQ(run.wakes_after_last_output, 0) << "a full queue took a wake";
}

// A run that prints once and then nothing: it still ends at its deadline, says when it
// last printed, and was woken in the quiet that followed, each wake a connection
// closed at once.
TEST(BoundedRun, QuietRunReportsItsLastOutputAndTheWakes) {
    Listener listener(Kind::room);
    constexpr double deadline = 4;
    const QemuResult run = guarded(
        listener, [&] { return run_bounded("/bin/sh", {"-c", "echo early; exec sleep 60"}, deadline, listener.path()); });
    EXPECT_TRUE(run.timed_out);
    EXPECT_GE(run.seconds, deadline);
    EXPECT_EQ(run.output, "early\n");
    EXPECT_GE(run.seconds_to_last_output, 0);
    EXPECT_LT(run.seconds_to_last_output, run.seconds);
    bool all_closed = false;
    const int waiting = listener.take_waiting(&all_closed);
    EXPECT_GE(run.wakes_after_last_output, 1) << "no wake in " << deadline << " s of quiet";
    EXPECT_EQ(waiting, run.wakes_after_last_output) << "wakes counted that the listener never saw";
    EXPECT_TRUE(all_closed) << "a wake left its connection open";
}

// Without a wake socket a run is what it always was: it ends with its program.
TEST(BoundedRun, ProgramThatEndsGivesItsStatusAndOutput) {
    const QemuResult run = run_bounded("/bin/sh", {"-c", "echo done; exit 3"}, 30);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, 3);
    EXPECT_EQ(run.output, "done\n");
    EXPECT_EQ(run.wakes_after_last_output, 0);
}

}  // namespace
}  // namespace boottest
