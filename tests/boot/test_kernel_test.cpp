// The test kernel's own checks, booted without an image: every other case trusts
// its verdicts, so they must fail when something is wrong.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/boot/harness/boot_harness.hpp"
#include "tests/loader/loader_params.h"

namespace boottest {
namespace {

TEST(TestKernel, ReportsDamagedBytes) {
    std::ifstream input(kernel_path("test-kernel"), std::ios::binary);
    std::vector<char> kernel((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    ASSERT_GT(kernel.size(), 0x100u);
    kernel[kernel.size() / 2] ^= 0x01;
    ScratchDir scratch;
    const std::string damaged = scratch.file("damaged-kernel.bin");
    std::ofstream(damaged, std::ios::binary).write(kernel.data(), static_cast<std::streamsize>(kernel.size()));

    std::vector<std::string> arguments = machine_arguments(Machine{});
    arguments.insert(arguments.end(), {"-kernel", damaged});
    const QemuResult run = run_qemu(arguments);
    const auto report = parse_kernel_report(run.output);
    ASSERT_TRUE(report) << tail_of(run.output);
    EXPECT_EQ(report->bytes, "bad");
    EXPECT_EQ(report->status, 1u);
    EXPECT_EQ(run.exit_status, 1);
}

// Through the test loader, which hands over a junk r0, and with r2 at an address
// where nothing answers: the kernel reports both and does not hang on the tree.
TEST(TestKernel, ReportsNonZeroR0AndSurvivesAnUnmappedR2) {
    constexpr uint32_t unmapped = 0xBAD00000;  // above the 1 GiB of RAM
    std::vector<std::string> arguments = machine_arguments(Machine{});
    arguments.insert(arguments.end(), {"-kernel", loader_path()});
    place_file(arguments, kernel_path("test-kernel"), LOADER_DEFAULT_IMAGE);
    place_word(arguments, LOADER_PARAMS + LOADER_PARAM_TREE, unmapped);
    const QemuResult run = run_qemu(arguments);
    const auto report = parse_kernel_report(run.output);
    ASSERT_TRUE(report) << tail_of(run.output);
    EXPECT_EQ(report->pc, uint32_t(LOADER_DEFAULT_IMAGE));
    EXPECT_EQ(report->r0, uint32_t(LOADER_JUNK_R0));
    EXPECT_EQ(report->r2, unmapped);
    EXPECT_EQ(report->bytes, "ok");
    EXPECT_EQ(report->map, "none");
    EXPECT_EQ(report->status, 2u);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_TRUE(parse_tree_dump(run.output).empty());
}

}  // namespace
}  // namespace boottest
