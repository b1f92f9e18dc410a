// The image as a UEFI application under real firmware: EDK2 (AAVMF32) from a FAT
// volume as the default boot application, from the UEFI shell with a command line,
// and through QEMU's -kernel/-append; and U-Boot's EFI loader in SVC and HYP mode.
// The kernel reports its entry and dumps the hand-off tree and the final memory map;
// both are checked here with libfdt and a walk of our own.
#include <gtest/gtest.h>
#include <libfdt.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "boot/sysreg.h"
#include "tests/boot/harness/boot_harness.hpp"
#include "tests/boot/harness/uefi_firmware.hpp"

namespace boottest {
namespace {

constexpr const char* booting_message = "EFI stub: Booting Orvane Kernel...";
constexpr uint32_t efi_loader_data = 2;
constexpr uint32_t efi_max_memory_type = 15;
constexpr uint32_t firmware_hyp_hsctlr = 0x1005;  // U-Boot's EFI loader in HYP mode: MMU, caches on

enum class Road { edk2_default_app, edk2_shell, edk2_kernel, uboot_efi };

struct UefiCase {
    const char* name;
    Road road;
    Machine machine;
    const char* image;
    const char* kernel;
    const char* arguments;  // the command line given, "" for none
};

uint64_t property_u64(const void* tree, int node, const char* name) {
    int length = 0;
    const auto* value = static_cast<const uint8_t*>(fdt_getprop(tree, node, name, &length));
    EXPECT_TRUE(value != nullptr && length == 8) << name;
    if (value == nullptr || length != 8) return 0;
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | value[i];
    return v;
}

uint32_t property_u32(const void* tree, int node, const char* name) {
    int length = 0;
    const auto* value = static_cast<const uint8_t*>(fdt_getprop(tree, node, name, &length));
    EXPECT_TRUE(value != nullptr && length == 4) << name;
    if (value == nullptr || length != 4) return 0;
    return (uint32_t(value[0]) << 24) | (uint32_t(value[1]) << 16) | (uint32_t(value[2]) << 8) | value[3];
}

template <typename T>
T read_le(const uint8_t* p) {
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= T(p[i]) << (8 * i);
    return v;
}

// "/chosen" of the hand-off tree, and the memory map it names walked descriptor by
// descriptor with the descriptor size the firmware reported.
void expect_handoff_tree(const QemuResult& run, const KernelReport& kernel, const std::string& command_line) {
    const std::vector<uint8_t> tree = parse_tree_dump(run.output);
    ASSERT_FALSE(tree.empty()) << "the kernel found no device tree at r2";
    ASSERT_EQ(fdt_check_header(tree.data()), 0);
    const int chosen = fdt_path_offset(tree.data(), "/chosen");
    ASSERT_GE(chosen, 0) << "no /chosen";

    int length = 0;
    const char* bootargs = static_cast<const char*>(fdt_getprop(tree.data(), chosen, "bootargs", &length));
    if (command_line.empty()) {
        EXPECT_EQ(bootargs, nullptr) << "bootargs without a command line";
    } else {
        ASSERT_NE(bootargs, nullptr) << "no bootargs";
        EXPECT_EQ(std::string(bootargs, strnlen(bootargs, length)), command_line);
    }
    EXPECT_NE(property_u64(tree.data(), chosen, "orvane,uefi-system-table"), 0u);

    const uint64_t map_start = property_u64(tree.data(), chosen, "orvane,uefi-mmap-start");
    const uint32_t map_size = property_u32(tree.data(), chosen, "orvane,uefi-mmap-size");
    const uint32_t desc_size = property_u32(tree.data(), chosen, "orvane,uefi-mmap-desc-size");
    const uint32_t desc_version = property_u32(tree.data(), chosen, "orvane,uefi-mmap-desc-ver");
    EXPECT_EQ(desc_version, 1u);
    ASSERT_GE(desc_size, 40u) << "a descriptor is at least 40 bytes";
    ASSERT_LT(map_start, uint64_t(1) << 32);
    ASSERT_GT(map_size, 0u);
    EXPECT_EQ(map_size % desc_size, 0u) << "the map is not a whole number of descriptors";

    const std::vector<uint8_t> map = parse_memory_map_dump(run.output);
    ASSERT_EQ(map.size(), map_size) << "the kernel could not dump the map that /chosen names";
    bool kernel_in_loader_data = false, tree_in_loader_data = false;
    for (size_t at = 0; at + desc_size <= map.size(); at += desc_size) {
        const uint8_t* d = map.data() + at;
        const uint32_t type = read_le<uint32_t>(d);
        const uint64_t start = read_le<uint64_t>(d + 8);
        const uint64_t pages = read_le<uint64_t>(d + 24);
        EXPECT_LT(type, efi_max_memory_type) << "descriptor at " << at;
        EXPECT_EQ(start % 4096, 0u) << "descriptor at " << at;
        EXPECT_GT(pages, 0u) << "descriptor at " << at;
        const uint64_t end = start + pages * 4096;
        if (type == efi_loader_data && kernel.pc >= start && kernel.pc < end) kernel_in_loader_data = true;
        if (type == efi_loader_data && kernel.r2 >= start && kernel.r2 < end) tree_in_loader_data = true;
    }
    EXPECT_TRUE(kernel_in_loader_data) << "the kernel's place is not loader data in the final map";
    EXPECT_TRUE(tree_in_loader_data) << "the hand-off tree is not loader data in the final map";
}

// The configuration tables that the kernel found through "/chosen": the system table
// it names, every entry dumped, and the stub's own processor-state and
// memory-reservation records among them.
void expect_firmware_tables(const QemuResult& run) {
    const std::vector<uint8_t> tree = parse_tree_dump(run.output);
    const int chosen = fdt_path_offset(tree.data(), "/chosen");
    ASSERT_GE(chosen, 0);
    const std::optional<FirmwareTables> tables = parse_firmware_tables(run.output);
    ASSERT_TRUE(tables) << "no complete dump of the configuration tables";
    EXPECT_EQ(tables->system_table, property_u64(tree.data(), chosen, "orvane,uefi-system-table"));
    ASSERT_EQ(tables->problem, "");
    EXPECT_EQ(tables->dumps.size(), tables->entries);
    for (const ConfigTableDump& dump : tables->dumps)
        EXPECT_EQ(dump.bytes.size(), dump.declared_bytes) << dump.guid;
    const ConfigTableDump* cpu_state = find_config_table(*tables, "ef79e4aa-3c3d-4989-b902-07a943e550d2");
    ASSERT_NE(cpu_state, nullptr) << "no processor-state table";
    EXPECT_EQ(cpu_state->bytes.size(), 16u);
    const ConfigTableDump* memreserve = find_config_table(*tables, "888eb0c6-8ede-4ff5-a8f0-9aee5cb977c2");
    ASSERT_NE(memreserve, nullptr) << "no memory-reservation table";
    EXPECT_EQ(memreserve->bytes, std::vector<uint8_t>(16, 0));
}

class UefiBoot : public testing::TestWithParam<UefiCase> {};

TEST_P(UefiBoot, EntersTheKernelWithTheHandOffTree) {
    const UefiCase& c = GetParam();
    ScratchDir scratch;
    std::vector<std::string> arguments;
    std::string command_line = c.arguments;
    switch (c.road) {
    case Road::edk2_default_app: {
        const std::string fat = fat_volume(scratch);
        std::filesystem::create_directories(fat + "/EFI/BOOT");
        std::filesystem::copy_file(image_path(c.image), fat + "/EFI/BOOT/BOOTARM.EFI");
        arguments = edk2_arguments(c.machine, scratch);
        arguments.insert(arguments.end(), {"-boot", "menu=on,splash-time=0"});
        add_fat_drive(arguments, fat);
        break;
    }
    case Road::edk2_shell: {
        // No default boot application: the firmware reaches its shell, which runs
        // startup.nsh after its countdown and hands the whole line over.
        const std::string fat = fat_volume(scratch);
        std::filesystem::copy_file(image_path(c.image), fat + "/orvane.efi");
        command_line = std::string("fs0:\\orvane.efi ") + c.arguments;
        std::ofstream(fat + "/startup.nsh") << command_line << "\r\n";
        arguments = edk2_arguments(c.machine, scratch);
        add_fat_drive(arguments, fat);
        break;
    }
    case Road::edk2_kernel:
        arguments = edk2_arguments(c.machine, scratch);
        arguments.insert(arguments.end(), {"-kernel", image_path(c.image), "-append", c.arguments});
        break;
    case Road::uboot_efi: {
        const std::string fat = fat_volume(scratch);
        std::filesystem::copy_file(image_path(c.image), fat + "/orvane.efi");
        const std::string script = std::string("virtio scan; load virtio 0:1 0x43000000 orvane.efi; ") +
                                   "setenv bootargs '" + c.arguments + "'; bootefi 0x43000000 ${fdtcontroladdr}";
        const std::string tree = uboot_tree_with_script(c.machine, scratch, script);
        ASSERT_FALSE(tree.empty());
        arguments = machine_arguments(c.machine);
        arguments.insert(arguments.end(), {"-bios", uboot_path(), "-dtb", tree});
        add_fat_drive(arguments, fat);
        break;
    }
    }

    const QemuResult run = run_qemu(arguments, 120);
    // A measurement for the record, not a limit.
    std::printf("%s: %.2f s from QEMU's start to the kernel's line\n", c.name, run.seconds_to_kernel_line);
    RecordProperty("seconds_to_kernel_line", std::to_string(run.seconds_to_kernel_line));
    EXPECT_NE(run.output.find(booting_message), std::string::npos) << tail_of(run.output);

    Expected expected;
    expected.pc.reset();  // wherever the stub placed the kernel: a 2 MiB base + 0x8000
    expected.r1 = 0xFFFFFFFF;
    expected.hyp = c.machine.hyp;
    expected.kernel_size = file_size(kernel_path(c.kernel));
    // Every firmware here calls the image with its MMU on: its tables serve the
    // unpacking, and the boot code's own section map is never written.
    expected.map = "none";
    const std::optional<KernelReport> kernel = expect_kernel_entry(run, expected);
    if (kernel) {
        expect_handoff_tree(run, *kernel, command_line);
        expect_firmware_tables(run);
    }
    if (kernel && c.machine.hyp && kernel->hsctlr) {
        // The join stayed in HYP mode under the firmware's HYP MMU, and the hand-off
        // switched off exactly its MMU and data cache: the rest of the firmware's
        // HSCTLR is still there.
        EXPECT_EQ(*kernel->hsctlr, firmware_hyp_hsctlr & ~uint32_t(SCTLR_M | SCTLR_C))
            << std::hex << "HSCTLR 0x" << *kernel->hsctlr;
    }
}

const UefiCase uefi_cases[] = {
    {"edk2_default_app", Road::edk2_default_app, {"cortex-a15", false}, "orvane", "test-kernel", ""},
    {"edk2_shell", Road::edk2_shell, {"cortex-a15", false}, "orvane", "test-kernel", "console=ttyAMA0 loglevel=8"},
    {"edk2_kernel_append", Road::edk2_kernel, {"cortex-a15", false}, "orvane", "test-kernel",
     "root=/dev/vda console=ttyAMA0"},
    {"edk2_kernel_20m", Road::edk2_kernel, {"cortex-a15", false}, "orvane-20m", "test-kernel-20m",
     "a long unpack under the firmware's masks"},
    {"uboot_efi_svc", Road::uboot_efi, {"cortex-a15", false}, "orvane", "test-kernel", "console=ttyAMA0 rw"},
    {"uboot_efi_hyp", Road::uboot_efi, {"cortex-a15", true}, "orvane", "test-kernel", "console=ttyAMA0 rw"},
};

INSTANTIATE_TEST_SUITE_P(Boot, UefiBoot, testing::ValuesIn(uefi_cases),
                         [](const testing::TestParamInfo<UefiCase>& info) { return info.param.name; });

}  // namespace
}  // namespace boottest
