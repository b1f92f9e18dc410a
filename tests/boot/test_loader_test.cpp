// Entry modes that QEMU's loaders cannot give, through the test loader: it enters
// the image in user, FIQ, IRQ, abort, undefined or system mode and answers the
// semihosting call that leaves user mode.
#include <gtest/gtest.h>

#include <fstream>

#include "boot/sysreg.h"
#include "tests/boot/boot_harness.hpp"
#include "tests/loader/loader_params.h"

namespace boottest {
namespace {

std::vector<std::string> loader_arguments(const Machine& machine, uint32_t mode) {
    std::vector<std::string> arguments = machine_arguments(machine);
    arguments.insert(arguments.end(), {"-kernel", loader_path()});
    place_file(arguments, image_path("orvane"), LOADER_DEFAULT_IMAGE);
    place_word(arguments, LOADER_PARAMS + LOADER_PARAM_MODE, mode);
    return arguments;
}

struct ModeCase {
    const char* name;
    Machine machine;
    uint32_t mode;
};

class TestLoader : public testing::TestWithParam<ModeCase> {};

TEST_P(TestLoader, KernelIsReachedInSvcModeWithInterruptsMasked) {
    const ModeCase& c = GetParam();
    const QemuResult run = run_qemu(loader_arguments(c.machine, c.mode));

    const auto loader = parse_loader_lines(run.output);
    ASSERT_EQ(loader.count("enter"), 1u) << tail_of(run.output);
    EXPECT_NE(loader.find("enter")->second.find("mode=" + hex32(c.mode)), std::string::npos)
        << loader.find("enter")->second;
    for (const auto& [what, rest] : loader)
        EXPECT_NE(what.rfind("exception=", 0), 0u) << "the image raised " << what << " " << rest;
    // Only user mode needs the boot monitor's call, and makes it once.
    const size_t served = loader.count("served-enter-svc");
    EXPECT_EQ(served, c.mode == PSR_MODE_USR ? 1u : 0u);
    if (served == 1) {
        EXPECT_NE(loader.find("served-enter-svc")->second.find("from-cpsr="), std::string::npos);
    }

    Expected expected;
    expected.r1 = LOADER_MACHINE_NUMBER;
    expected.r2 = qemu_tree_address;
    expected.kernel_size = file_size(kernel_path("test-kernel"));
    expect_kernel_entry(run, expected);
}

const ModeCase mode_cases[] = {
    {"user_a15", {"cortex-a15", false}, PSR_MODE_USR},
    {"user_a7", {"cortex-a7", false}, PSR_MODE_USR},
    {"fiq_a15", {"cortex-a15", false}, PSR_MODE_FIQ},
    {"irq_a15", {"cortex-a15", false}, PSR_MODE_IRQ},
    {"abort_a15", {"cortex-a15", false}, PSR_MODE_ABT},
    {"undefined_a7", {"cortex-a7", false}, PSR_MODE_UND},
    {"system_a15", {"cortex-a15", false}, PSR_MODE_SYS},
};

INSTANTIATE_TEST_SUITE_P(Boot, TestLoader, testing::ValuesIn(mode_cases),
                         [](const testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

// A tree of the test's own whose memory node's "reg" starts at 0x44100000: a RAM
// base of 0x44200000 when the image reads it. (QEMU rewrites the memory nodes of the
// trees it loads itself, so this tree is placed as plain data.)
std::string compile_moved_tree(const ScratchDir& scratch) {
    const std::string source = scratch.file("moved.dts"), blob = scratch.file("moved.dtb");
    std::ofstream(source) << "/dts-v1/;\n/ {\n  #address-cells = <2>;\n  #size-cells = <2>;\n  "
                          << harness_marker << ";\n  chosen { };\n"
                          << "  memory@44100000 { device_type = \"memory\"; reg = <0x0 0x44100000 0x0 0x3bf00000>; };\n};\n";
    std::string log;
    EXPECT_EQ(run_command({ORVANE_DTC, "-q", "-I", "dts", "-O", "dtb", "-o", blob, source}, &log), 0) << log;
    return blob;
}

TEST(TestLoaderTree, MemoryNodeRegMovesTheRamBase) {
    constexpr uint32_t tree_address = 0x47000000;
    ScratchDir scratch;
    std::vector<std::string> arguments = loader_arguments(Machine{}, PSR_MODE_SVC);
    place_file(arguments, compile_moved_tree(scratch), tree_address);
    place_word(arguments, LOADER_PARAMS + LOADER_PARAM_TREE, tree_address);
    Expected expected;
    expected.pc = 0x44208000;
    expected.r1 = LOADER_MACHINE_NUMBER;
    expected.r2 = tree_address;
    expected.tree_texts = {harness_marker, "memory@44100000"};
    expected.kernel_size = file_size(kernel_path("test-kernel"));
    expect_kernel_entry(run_qemu(arguments), expected);
}

// The same tree at an address that is not a multiple of 4 counts as no tree: the
// image neither aborts on it with the MMU off (alignment faults on, as on hardware)
// nor takes its RAM base, and passes r2 on untouched.
TEST(TestLoaderTree, MisalignedTreeGivesTheDefaultBase) {
    constexpr uint32_t tree_address = 0x47000001;
    ScratchDir scratch;
    std::vector<std::string> arguments = loader_arguments(Machine{}, PSR_MODE_SVC);
    place_word(arguments, LOADER_PARAMS + LOADER_PARAM_FLAGS, LOADER_FLAG_ALIGNMENT_CHECK);
    place_file(arguments, compile_moved_tree(scratch), tree_address);
    place_word(arguments, LOADER_PARAMS + LOADER_PARAM_TREE, tree_address);
    const QemuResult run = run_qemu(arguments);
    for (const auto& [what, rest] : parse_loader_lines(run.output))
        EXPECT_NE(what.rfind("exception=", 0), 0u) << "the image raised " << what << " " << rest;
    Expected expected;
    expected.r1 = LOADER_MACHINE_NUMBER;
    expected.r2 = tree_address;
    expected.kernel_size = file_size(kernel_path("test-kernel"));
    expect_kernel_entry(run, expected);
}

}  // namespace
}  // namespace boottest
