// The formatter's argument-layout cases on the target processor: the host test runs
// the same table, but there every argument has a slot of its own, so only here does
// a 64-bit argument after an odd number of 32-bit slots have a slot to skip.
#include <gtest/gtest.h>

#include "tests/boot/harness/boot_harness.hpp"
#include "tests/uefi/format_cases.hpp"

namespace boottest {
namespace {

TEST(FormatProbe, ArgumentLayoutCasesPassOnTheTarget) {
    std::vector<std::string> arguments = machine_arguments(Machine{});
    arguments.insert(arguments.end(), {"-kernel", arm_path("tests/format/format-probe.bin")});
    const QemuResult run = run_qemu(arguments);

    const size_t cases = sizeof(format_argument_cases) / sizeof(format_argument_cases[0]);
    EXPECT_FALSE(run.timed_out) << tail_of(run.output);
    EXPECT_EQ(run.exit_status, 0) << tail_of(run.output);
    EXPECT_NE(run.output.find("ORVANE-FORMAT cases=" + hex32(static_cast<uint32_t>(cases)) + " failed=0x00000000"),
              std::string::npos)
        << tail_of(run.output);
    EXPECT_EQ(run.output.find("ORVANE-FORMAT fail"), std::string::npos) << tail_of(run.output);
}

}  // namespace
}  // namespace boottest
