// The UEFI stub's boot inputs under real firmware: "dtb=" files from the FAT volume
// the image was loaded from (EDK2's shell and U-Boot's EFI loader), and the RAM disk
// that EDK2 offers through LoadFile2 for QEMU's -initrd. The test kernel dumps the
// hand-off tree and reports the RAM disk's place and CRC32.
#include <gtest/gtest.h>
#include <libfdt.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "tests/boot/harness/boot_harness.hpp"
#include "tests/boot/harness/uefi_firmware.hpp"
#include "tests/kernel/crc32.hpp"

namespace boottest {
namespace {

constexpr const char* file_tree_model = "orvane,tree-from-a-file";
constexpr uint32_t initrd_window = 0x20000000;

// A FAT folder for QEMU's virtio disk, with the image as orvane.efi.
std::string fat_with_image(const ScratchDir& scratch) {
    const std::string dir = fat_volume(scratch);
    std::filesystem::copy_file(image_path("orvane"), dir + "/orvane.efi");
    return dir;
}

// U-Boot's EFI loader starting orvane.efi from the virtio disk with `bootargs` as its
// load options; an empty output when U-Boot's tree could not be made.
QemuResult boot_uboot_efi(const ScratchDir& scratch, const std::string& fat, const std::string& bootargs) {
    const std::string script = "virtio scan; load virtio 0:1 0x43000000 orvane.efi; setenv bootargs '" + bootargs +
                               "'; bootefi 0x43000000 ${fdtcontroladdr}";
    const std::string uboot_tree = uboot_tree_with_script(Machine{}, scratch, script);
    if (uboot_tree.empty()) return QemuResult{};
    std::vector<std::string> arguments = machine_arguments(Machine{});
    arguments.insert(arguments.end(), {"-bios", uboot_path(), "-dtb", uboot_tree});
    add_fat_drive(arguments, fat);
    return run_qemu(arguments, 120);
}

// A small tree made with dtc, unlike QEMU's, so the kernel's dump shows which it got.
void write_tree_file(const ScratchDir& scratch, const std::string& path, const std::string& model) {
    const std::string source = scratch.file("tree.dts");
    std::ofstream(source) << "/dts-v1/;\n/ {\n  model = \"" << model << "\";\n  #address-cells = <2>;\n"
                          << "  #size-cells = <2>;\n  memory@40000000 { device_type = \"memory\";"
                          << " reg = <0 0x40000000 0 0x40000000>; };\n  chosen { };\n};\n";
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::string log;
    ASSERT_EQ(run_command({ORVANE_DTC, "-q", "-I", "dts", "-O", "dtb", "-o", path, source}, &log), 0) << log;
}

// The shell's startup script: the image with its arguments, then the status the shell
// got back, then power off.
void write_startup_script(const std::string& fat, const std::string& arguments) {
    std::ofstream(fat + "/startup.nsh") << "fs0:\\orvane.efi " << arguments << "\r\n"
                                        << "echo ORVANE-SHELL-STATUS %lasterror%\r\n"
                                        << "reset -s\r\n";
}

std::optional<KernelReport> expect_uefi_kernel(const QemuResult& run) {
    Expected expected;
    expected.pc.reset();
    expected.kernel_size = file_size(kernel_path("test-kernel"));
    expected.map = "";
    return expect_kernel_entry(run, expected);
}

std::string tree_model(const std::vector<uint8_t>& tree) {
    if (tree.empty() || fdt_check_header(tree.data()) != 0) return "";
    const char* model = static_cast<const char*>(fdt_getprop(tree.data(), 0, "model", nullptr));
    return model != nullptr ? model : "";
}

bool chosen_has(const std::vector<uint8_t>& tree, const char* name) {
    if (tree.empty() || fdt_check_header(tree.data()) != 0) return false;
    const int chosen = fdt_path_offset(tree.data(), "/chosen");
    return chosen >= 0 && fdt_getprop(tree.data(), chosen, name, nullptr) != nullptr;
}

struct DtbCase {
    const char* name;
    std::vector<std::string> files;  // on the volume, the first one with the model looked for
    std::string arguments;
};

class DtbFiles : public testing::TestWithParam<DtbCase> {};

TEST_P(DtbFiles, TheKernelGetsTheFirstNamedTree) {
    const DtbCase& c = GetParam();
    ScratchDir scratch;
    const std::string fat = fat_with_image(scratch);
    for (size_t i = 0; i < c.files.size(); i++)
        write_tree_file(scratch, fat + "/" + c.files[i], i == 0 ? file_tree_model : "orvane,another-tree");
    write_startup_script(fat, c.arguments);
    std::vector<std::string> arguments = edk2_arguments(Machine{}, scratch);
    add_fat_drive(arguments, fat);

    const QemuResult run = run_qemu(arguments, 120);
    EXPECT_NE(run.output.find("EFI stub: Using DTB from command line"), std::string::npos) << tail_of(run.output);
    const std::optional<KernelReport> kernel = expect_uefi_kernel(run);
    ASSERT_TRUE(kernel);
    const std::vector<uint8_t> tree = parse_tree_dump(run.output);
    EXPECT_EQ(tree_model(tree), file_tree_model);
    EXPECT_TRUE(chosen_has(tree, "orvane,uefi-mmap-start"));
}

const DtbCase dtb_cases[] = {
    {"one_file", {"board.dtb"}, "dtb=board.dtb"},
    {"leading_slash_in_a_subfolder", {"boot/dtbs/board.dtb"}, "console=ttyAMA0 dtb=/boot/dtbs/board.dtb"},
    {"two_files", {"first.dtb", "second.dtb"}, "dtb=first.dtb dtb=second.dtb"},
};

INSTANTIATE_TEST_SUITE_P(Edk2Shell, DtbFiles, testing::ValuesIn(dtb_cases),
                         [](const testing::TestParamInfo<DtbCase>& info) { return info.param.name; });

TEST(DtbFilesMissing, StopsTheBootAndTheShellGetsTheStatus) {
    ScratchDir scratch;
    const std::string fat = fat_with_image(scratch);
    write_startup_script(fat, "dtb=missing.dtb");
    std::vector<std::string> arguments = edk2_arguments(Machine{}, scratch);
    add_fat_drive(arguments, fat);

    const QemuResult run = run_qemu(arguments, 120);
    EXPECT_NE(run.output.find("EFI stub: ERROR: Failed to open file: missing.dtb"), std::string::npos)
        << tail_of(run.output);
    EXPECT_NE(run.output.find("EFI stub: ERROR: Failed to load device tree!"), std::string::npos);
    EXPECT_EQ(count_kernel_lines(run.output), 0u) << "no kernel may run";
    // EFI_NOT_FOUND, as this firmware's shell prints a 32-bit status.
    const std::regex status_line("ORVANE-SHELL-STATUS 0x8000000[eE]\\b");
    EXPECT_TRUE(std::regex_search(run.output, status_line)) << tail_of(run.output);
}

TEST(DtbFilesUboot, OneFileFromTheVirtioDiskTheImageCameFrom) {
    ScratchDir scratch;
    const std::string fat = fat_with_image(scratch);
    write_tree_file(scratch, fat + "/board.dtb", file_tree_model);
    const QemuResult run = boot_uboot_efi(scratch, fat, "dtb=board.dtb");
    EXPECT_NE(run.output.find("EFI stub: Using DTB from command line"), std::string::npos) << tail_of(run.output);
    ASSERT_TRUE(expect_uefi_kernel(run));
    EXPECT_EQ(tree_model(parse_tree_dump(run.output)), file_tree_model);
}

struct InitrdReport {
    uint32_t start = 0, end = 0, crc = 0;
};

std::optional<InitrdReport> parse_initrd_report(const std::string& output) {
    std::smatch m;
    const std::regex line("ORVANE-INITRD start=0x([0-9a-f]{8}) end=0x([0-9a-f]{8}) crc=0x([0-9a-f]{8})");
    if (!std::regex_search(output, m, line)) return std::nullopt;
    return InitrdReport{static_cast<uint32_t>(std::stoul(m[1], nullptr, 16)),
                        static_cast<uint32_t>(std::stoul(m[2], nullptr, 16)),
                        static_cast<uint32_t>(std::stoul(m[3], nullptr, 16))};
}

std::vector<uint8_t> ramdisk_bytes(size_t size) {
    std::vector<uint8_t> bytes(size);
    uint32_t x = 0x2545F491;
    for (uint8_t& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return bytes;
}

uint32_t crc32_of(const std::vector<uint8_t>& bytes) {
    testkernel::Crc32Table table;
    testkernel::crc32_make_table(table);
    return ~testkernel::crc32_feed(table, 0xFFFFFFFF, bytes.data(), bytes.size());
}

QemuResult boot_edk2_with_initrd(const ScratchDir& scratch, const std::vector<uint8_t>& ramdisk,
                                 const std::string& append) {
    const std::string file = scratch.file("ramdisk.img");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(ramdisk.data()), ramdisk.size());
    std::vector<std::string> arguments = edk2_arguments(Machine{}, scratch);
    arguments.insert(arguments.end(), {"-kernel", image_path("orvane"), "-initrd", file, "-append", append});
    return run_qemu(arguments, 120);
}

TEST(RamDisk, Edk2OffersTheInitrdFileThroughLoadFile2) {
    ScratchDir scratch;
    const std::vector<uint8_t> ramdisk = ramdisk_bytes(300 * 1024 + 123);
    const QemuResult run = boot_edk2_with_initrd(scratch, ramdisk, "console=ttyAMA0");
    EXPECT_NE(run.output.find("EFI stub: Loaded initrd from ORVANE_EFI_INITRD_MEDIA_GUID device path"),
              std::string::npos)
        << tail_of(run.output);
    const std::optional<KernelReport> kernel = expect_uefi_kernel(run);
    ASSERT_TRUE(kernel);
    const std::optional<InitrdReport> initrd = parse_initrd_report(run.output);
    ASSERT_TRUE(initrd) << "no RAM disk in /chosen\n" << tail_of(run.output);
    EXPECT_EQ(initrd->end - initrd->start, ramdisk.size());
    EXPECT_EQ(initrd->crc, crc32_of(ramdisk)) << "the bytes between start and end are not the file";
    const uint32_t highest = (kernel->pc & ~0x3FFFFFu) + initrd_window;
    EXPECT_LE(initrd->end, highest) << "the RAM disk reaches above " << hex32(highest);
    EXPECT_EQ(initrd->start % 4096, 0u);
}

TEST(RamDisk, NoinitrdLeavesItOut) {
    ScratchDir scratch;
    const QemuResult run = boot_edk2_with_initrd(scratch, ramdisk_bytes(4096), "noinitrd console=ttyAMA0");
    ASSERT_TRUE(expect_uefi_kernel(run));
    EXPECT_FALSE(parse_initrd_report(run.output));
    const std::vector<uint8_t> tree = parse_tree_dump(run.output);
    ASSERT_FALSE(tree.empty());
    EXPECT_FALSE(chosen_has(tree, "orvane,initrd-start"));
    EXPECT_FALSE(chosen_has(tree, "orvane,initrd-end"));
}

TEST(RamDisk, UbootOffersNoneAndTheBootGoesOn) {
    ScratchDir scratch;
    const std::string fat = fat_with_image(scratch);
    const QemuResult run = boot_uboot_efi(scratch, fat, "console=ttyAMA0");
    ASSERT_TRUE(expect_uefi_kernel(run));
    EXPECT_EQ(run.output.find("Failed to load initrd!"), std::string::npos);
    EXPECT_FALSE(parse_initrd_report(run.output));
    EXPECT_FALSE(chosen_has(parse_tree_dump(run.output), "orvane,initrd-start"));
}

}  // namespace
}  // namespace boottest
