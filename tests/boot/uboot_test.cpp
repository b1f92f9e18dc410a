// Boot images through U-Boot (qemu_arm), started from RAM as an ARM kernel image
// with a device tree: "bootz ADDR - ${fdtcontroladdr}". The image is staged with
// -device loader and copied to ADDR by the boot script, so that any address in RAM
// can be tested, even where QEMU keeps the firmware's tree at start-up.
#include <gtest/gtest.h>


#include "tests/boot/harness/boot_harness.hpp"
#include "tests/boot/harness/image_geometry.hpp"

namespace boottest {
namespace {

// A usable-memory range that starts above the run address's 128 MiB default, so the
// RAM base becomes its start rounded up to 2 MiB. QEMU rewrites "reg" of the memory
// node, and U-Boot rewrites it again at boot, so the script sets the range that the
// boot code prefers over "reg".
constexpr uint32_t moved_memory_start = 0x44100000;
constexpr uint32_t moved_memory_size = 0x3BF00000;
constexpr uint32_t moved_destination = 0x44200000 + 0x8000;

struct UBootCase {
    const char* name;
    Machine machine;
    uint32_t address;      // where bootz runs the image
    bool moved_memory;     // the tree's usable memory starts at moved_memory_start
    Branch caches_deferred;
    Branch relocates;
};

std::string boot_script(const UBootCase& c, size_t image_size) {
    std::string script = "setenv machid " + hex(uboot_machine_number) + "; ";
    if (c.moved_memory)
        script += "fdt addr ${fdtcontroladdr}; fdt resize; fdt set /memory orvane,usable-memory <0x0 " +
                  hex(moved_memory_start) + " 0x0 " + hex(moved_memory_size) + ">; ";
    if (c.address != staging_address)
        script += "cp.b " + hex(staging_address) + " " + hex(c.address) + " " + hex(uint32_t(image_size)) + "; ";
    return script + "bootz " + hex(c.address) + " - ${fdtcontroladdr}";
}

class UBoot : public testing::TestWithParam<UBootCase> {};

TEST_P(UBoot, EntersTheKernelAtRamBasePlus0x8000) {
    const UBootCase& c = GetParam();
    const std::string image = image_path("orvane");
    ImageGeometry geometry;
    ASSERT_EQ(load_image_geometry(image, geometry), "");
    const uint32_t destination = c.moved_memory ? moved_destination : default_destination;
    const RoadPrediction road = predict_road(geometry, c.address, destination);
    ASSERT_EQ(road.caches_deferred, c.caches_deferred) << "this case no longer tests what its name says";
    ASSERT_EQ(road.relocates, c.relocates) << "this case no longer tests what its name says";

    ScratchDir scratch;
    const std::string tree = uboot_tree_with_script(c.machine, scratch, boot_script(c, geometry.bytes.size()));
    ASSERT_FALSE(tree.empty());
    std::vector<std::string> arguments = machine_arguments(c.machine);
    arguments.insert(arguments.end(), {"-bios", uboot_path(), "-dtb", tree});
    place_file(arguments, image, staging_address);
    Expected expected;
    expected.pc = destination;
    expected.r1 = uboot_machine_number;
    expected.tree_texts = {harness_marker};  // r2 is U-Boot's copy of the tree given to it
    if (c.moved_memory) expected.tree_texts.push_back("orvane,usable-memory");
    expected.hyp = c.machine.hyp;
    expected.kernel_size = file_size(kernel_path("test-kernel"));
    expect_kernel_entry(run_qemu(arguments), expected);
}

const Machine a15{"cortex-a15", false}, a7{"cortex-a7", false};
const Machine a15_hyp{"cortex-a15", true}, a7_hyp{"cortex-a7", true};

const UBootCase uboot_cases[] = {
    // Just above the RAM base: the destination lies above the entry code and within
    // the window, and the kernel lands on the image.
    {"window_relocates_a15", a15, 0x40001000, false, Branch::yes, Branch::yes},
    {"window_relocates_a7", a7, 0x40001000, false, Branch::yes, Branch::yes},
    {"window_relocates_hyp_a15", a15_hyp, 0x40001000, false, Branch::yes, Branch::yes},
    // boot_entry at the destination itself: caches at once, and the kernel still
    // overlaps the code that is to run.
    {"relocates_a15", a15, default_destination - 0x1000, false, Branch::no, Branch::yes},
    {"relocates_hyp_a7", a7_hyp, default_destination - 0x1000, false, Branch::no, Branch::yes},
    // Far above the kernel's end: the image runs where it is.
    {"in_place_a15", a15, staging_address, false, Branch::no, Branch::no},
    {"in_place_hyp_a7", a7_hyp, staging_address, false, Branch::no, Branch::no},
    // Usable memory from 0x44100000: the kernel goes to 0x44208000.
    {"moved_base_in_place_a15", a15, staging_address, true, Branch::no, Branch::no},
    {"moved_base_window_in_place_a15", a15, moved_destination - 0x100000, true, Branch::yes, Branch::no},
    {"moved_base_window_relocates_a7", a7, 0x44201000, true, Branch::yes, Branch::yes},
};

INSTANTIATE_TEST_SUITE_P(Boot, UBoot, testing::ValuesIn(uboot_cases),
                         [](const testing::TestParamInfo<UBootCase>& info) { return info.param.name; });

}  // namespace
}  // namespace boottest
