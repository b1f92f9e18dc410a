// The join of the firmware road, without firmware: a test image whose PE entry point
// is a stand-in for the firmware road (tests/join) is started by QEMU's generic
// loader, which only sets the program counter, and calls uefi_join_boot with a
// destination, the machine's tree and its size, in the processor state chosen here.
#include <gtest/gtest.h>

#include "tests/boot/harness/boot_harness.hpp"
#include "tests/boot/harness/image_geometry.hpp"

namespace boottest {
namespace {

// Must match tests/join/join_entry.S.
constexpr uint32_t join_load_address = 0x41000000;
constexpr uint32_t join_config_address = 0x47FFF000;
constexpr uint32_t join_tree_address = 0x48000000;
constexpr uint32_t join_destination = 0x40208000;
constexpr uint32_t join_config_mmu_on = 1;

struct JoinCase {
    const char* name;
    Machine machine;
    uint32_t config;
};

class UefiJoin : public testing::TestWithParam<JoinCase> {};

TEST_P(UefiJoin, EntersTheKernelAsTheFirmwareRoadAsks) {
    const JoinCase& c = GetParam();
    ImageGeometry image;
    ASSERT_EQ(load_image_geometry(image_path("orvane-jointest"), image), "");
    const uint32_t entry = join_load_address + image.at("test_image_entry");

    ScratchDir scratch;
    const std::string tree = scratch.file("virt.dtb");
    ASSERT_TRUE(dump_machine_tree(c.machine, tree));

    std::vector<std::string> arguments = machine_arguments(c.machine);
    place_file(arguments, image_path("orvane-jointest"), join_load_address);
    place_file(arguments, tree, join_tree_address);
    place_word(arguments, join_config_address, c.config);
    arguments.insert(arguments.end(), {"-device", "loader,addr=" + hex(entry) + ",cpu-num=0"});
    const QemuResult run = run_qemu(arguments);
    ASSERT_NE(run.exit_status, 3) << "the device-tree library's guard slot was wrong before the fix-up";

    Expected expected;
    expected.pc = join_destination;
    expected.r1 = 0xFFFFFFFF;
    expected.r2 = join_tree_address;
    expected.hyp = c.machine.hyp;
    expected.kernel_size = file_size(kernel_path("test-kernel"));
    // Either the join switched the caches on with the boot code's own map after the
    // fix-up (MMU off at the join), or the stand-in did before the join: both build
    // the map in the 16 KiB below the destination.
    expected.map = "ok";
    expect_kernel_entry(run, expected);
}

const JoinCase join_cases[] = {
    {"svc_mmu_off_a15", {"cortex-a15", false}, 0},
    {"svc_mmu_off_a7", {"cortex-a7", false}, 0},
    {"svc_mmu_on_a15", {"cortex-a15", false}, join_config_mmu_on},
    {"svc_mmu_on_a7", {"cortex-a7", false}, join_config_mmu_on},
    {"hyp_mmu_off_a15", {"cortex-a15", true}, 0},
    {"hyp_mmu_off_a7", {"cortex-a7", true}, 0},
    {"hyp_mmu_off_a7_gicv3", {"cortex-a7", true, true}, 0},
};

INSTANTIATE_TEST_SUITE_P(Boot, UefiJoin, testing::ValuesIn(join_cases),
                         [](const testing::TestParamInfo<JoinCase>& info) { return info.param.name; });

}  // namespace
}  // namespace boottest
