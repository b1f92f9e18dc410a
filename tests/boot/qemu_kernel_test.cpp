// Boot images through QEMU's own kernel loader (-kernel): it places the file at RAM
// base + 0x10000 and enters it in SVC mode, or in HYP mode with virtualization=on.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/boot/harness/boot_harness.hpp"
#include "tests/boot/harness/image_geometry.hpp"

namespace boottest {
namespace {

struct KernelLoaderCase {
    const char* name;
    const char* image;
    const char* kernel;
    Machine machine;
    Branch relocates;  // with the image at RAM base + 0x10000
};

class QemuKernelLoader : public testing::TestWithParam<KernelLoaderCase> {};

TEST_P(QemuKernelLoader, EntersTheKernelAtRamBasePlus0x8000) {
    const KernelLoaderCase& c = GetParam();
    ImageGeometry image;
    ASSERT_EQ(load_image_geometry(image_path(c.image), image), "");
    const RoadPrediction road = predict_road(image, qemu_kernel_address, default_destination);
    ASSERT_EQ(road.caches_deferred, Branch::no);
    ASSERT_EQ(road.relocates, c.relocates) << "this case no longer tests what its name says";

    std::vector<std::string> arguments = machine_arguments(c.machine);
    arguments.insert(arguments.end(), {"-kernel", image_path(c.image)});
    Expected expected;
    expected.r2 = qemu_tree_address;
    expected.hyp = c.machine.hyp;
    expected.kernel_size = file_size(kernel_path(c.kernel));
    expect_kernel_entry(run_qemu(arguments), expected);
}

// A small kernel fits below the image at RAM base + 0x10000, so only the padded
// kernels make the road relocate there.
const KernelLoaderCase kernel_loader_cases[] = {
    {"svc_a15", "orvane", "test-kernel", {"cortex-a15", false}, Branch::no},
    {"svc_a7", "orvane", "test-kernel", {"cortex-a7", false}, Branch::no},
    {"hyp_a15", "orvane", "test-kernel", {"cortex-a15", true}, Branch::no},
    {"hyp_a7", "orvane", "test-kernel", {"cortex-a7", true}, Branch::no},
    // The GIC's CPU interface with system registers: the stub enables it for HYP mode.
    {"hyp_a15_gicv3", "orvane", "test-kernel", {"cortex-a15", true, true}, Branch::no},
    {"svc_a7_20m_relocates", "orvane-20m", "test-kernel-20m", {"cortex-a7", false}, Branch::yes},
    {"hyp_a15_20m_relocates", "orvane-20m", "test-kernel-20m", {"cortex-a15", true}, Branch::yes},
    {"svc_a15_30m_relocates", "orvane-30m", "test-kernel-30m", {"cortex-a15", false}, Branch::yes},
    {"hyp_a7_30m_relocates", "orvane-30m", "test-kernel-30m", {"cortex-a7", true}, Branch::yes},
};

INSTANTIATE_TEST_SUITE_P(Boot, QemuKernelLoader, testing::ValuesIn(kernel_loader_cases),
                         [](const testing::TestParamInfo<KernelLoaderCase>& info) { return info.param.name; });

// A measurement, not a limit: the time from QEMU's start to the kernel's line for
// the 20 MiB kernel, packed in the image and booted plain, in one run of each.
TEST(BootTime, Kernel20MiBPackedAgainstPlain) {
    const Machine machine;
    const size_t kernel_size = file_size(kernel_path("test-kernel-20m"));

    std::vector<std::string> packed_arguments = machine_arguments(machine);
    packed_arguments.insert(packed_arguments.end(), {"-kernel", image_path("orvane-20m")});
    Expected packed_expected;
    packed_expected.r2 = qemu_tree_address;
    packed_expected.kernel_size = kernel_size;
    const QemuResult packed = run_qemu(packed_arguments);
    expect_kernel_entry(packed, packed_expected);

    std::vector<std::string> plain_arguments = machine_arguments(machine);
    plain_arguments.insert(plain_arguments.end(), {"-kernel", kernel_path("test-kernel-20m")});
    Expected plain_expected;
    plain_expected.pc = qemu_kernel_address;
    plain_expected.r2 = qemu_tree_address;
    plain_expected.kernel_size = kernel_size;
    plain_expected.map = "none";  // nothing built a map below a kernel started plain
    const QemuResult plain = run_qemu(plain_arguments);
    expect_kernel_entry(plain, plain_expected);

    ASSERT_GT(packed.seconds_to_kernel_line, 0);
    ASSERT_GT(plain.seconds_to_kernel_line, 0);
    const double ratio = packed.seconds_to_kernel_line / plain.seconds_to_kernel_line;
    std::printf("boot time to the kernel line, 20 MiB kernel: image %.3f s, plain %.3f s, ratio %.2f\n",
                packed.seconds_to_kernel_line, plain.seconds_to_kernel_line, ratio);
    RecordProperty("image_seconds", std::to_string(packed.seconds_to_kernel_line));
    RecordProperty("plain_seconds", std::to_string(plain.seconds_to_kernel_line));
    RecordProperty("ratio", std::to_string(ratio));
}

}  // namespace
}  // namespace boottest
