// The graphics step under real firmware. EDK2 with QEMU's ramfb offers one linear
// framebuffer (640x480, 800x600 and 1024x768, BGR, 800x600 current); the kernel dumps
// the framebuffer table it finds and the ramfb configuration the firmware programmed
// into the device (fw_cfg "etc/ramfb"), and the two must describe the same thing.
// virtio-gpu's BltOnly output and U-Boot's missing graphics give no table at all.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/boot/harness/boot_harness.hpp"
#include "tests/boot/harness/uefi_firmware.hpp"

namespace boottest {
namespace {

constexpr const char* framebuffer_guid = "e03fc20a-85dc-406e-b90e-4ab502371d95";
// Read as little-endian bytes, the value spells its name: 0x58 is X, 0x52 is R, 0x32 is 2 and 0x34
// is 4.
constexpr uint32_t drm_format_xrgb8888 = 0x34325258;  // "XR24": blue, green, red, unused

enum class Firmware { edk2_kernel, edk2_default_app, uboot };

// One row of the test table. Width and height are read only when table is true, so rows without a
// table leave them 0. The message has to match one of the lines listed in the test's loop exactly,
// because a text outside that list is compared with nothing.
struct GraphicsCase {
    const char* name;
    Firmware firmware;
    const char* device;     // "" for none
    const char* arguments;  // the command line
    bool table;             // a framebuffer table is expected
    uint32_t width, height;
    const char* message;    // the graphics step's error line, "" for none
};

// The two sources differ in byte order: the ramfb configuration is big endian, the framebuffer
// record little endian. A width of 800 (0x320) ends in the bytes 03 20 in the first and is stored
// as 20 03 in the second.
uint32_t be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }
uint32_t le16(const uint8_t* p) { return p[0] | (uint32_t(p[1]) << 8); }
uint32_t le32(const uint8_t* p) { return le16(p) | (le16(p + 2) << 16); }

// What EDK2 told the ramfb device: address, format and geometry (big endian).
struct RamfbConfig {
    // ramfb_config fills these by position, so their order has to stay that of the bytes in the
    // device's configuration.
    uint64_t address;
    uint32_t fourcc, flags, width, height, stride;
};

// Decodes the dumped configuration: a 64-bit address in bytes 0 to 7, then five 32-bit words at 8,
// 12, 16, 20 and 24. Gives nullopt when the dump lacks the file or its length is wrong.
std::optional<RamfbConfig> ramfb_config(const std::string& output) {
    const std::optional<std::vector<uint8_t>> bytes = parse_fw_cfg_file(output, "etc/ramfb");
    // 8 + 5 * 4 = 28 bytes. The exact length also keeps the last read, bytes 24 to 27, inside the
    // vector.
    if (!bytes || bytes->size() != 28) return std::nullopt;
    const uint8_t* p = bytes->data();
    return RamfbConfig{(uint64_t(be32(p)) << 32) | be32(p + 4), be32(p + 8), be32(p + 12), be32(p + 16),
                       be32(p + 20), be32(p + 24)};
}

// The gaps between the fields that expect_record_matches_ramfb compares. Together the two cover
// all 64 bytes of the record, so a field added to one side has to be taken out of the other. For
// example, 0x34 and 0x35 lie between the buffer count at 0x32 and the flags at 0x36.
bool is_reserved_byte(size_t offset) {
    return offset < 0x0F || (offset >= 0x10 && offset < 0x12) || (offset >= 0x20 && offset < 0x24) ||
           (offset >= 0x2E && offset < 0x32) || (offset >= 0x34 && offset < 0x36) || offset >= 0x3E;
}

// The record against the device's configuration, field by field.
void expect_record_matches_ramfb(const std::vector<uint8_t>& record, const RamfbConfig& ramfb, const GraphicsCase& c) {
    // The reads below use fixed offsets up to 0x3D through a raw pointer, so a record of another
    // size has to end the check here.
    ASSERT_EQ(record.size(), 64u);
    const uint8_t* r = record.data();
    for (size_t i = 0; i < record.size(); ++i) {
        if (is_reserved_byte(i)) {
            EXPECT_EQ(r[i], 0) << "reserved byte " << i;
        }
    }
    EXPECT_EQ(r[0x0F], 0x70) << "display kind";
    EXPECT_EQ(le16(r + 0x12), c.width);
    EXPECT_EQ(le16(r + 0x14), c.height);
    EXPECT_EQ(ramfb.width, c.width);
    EXPECT_EQ(ramfb.height, c.height);
    EXPECT_EQ(le16(r + 0x16), 32u) << "bits per pixel";
    // The record splits the 64-bit base: the low word is here and the high word at 0x3A, away from
    // it.
    EXPECT_EQ(le32(r + 0x18), uint32_t(ramfb.address)) << "base";
    EXPECT_EQ(le32(r + 0x3A), uint32_t(ramfb.address >> 32)) << "base, high word";
    EXPECT_EQ(le16(r + 0x24), ramfb.stride) << "line bytes";
    // The size counts whole lines, including any padding in the stride. With a stride of 3200
    // bytes, 600 lines make 1920000 bytes.
    EXPECT_EQ(le32(r + 0x1C), ramfb.stride * ramfb.height) << "frame bytes";
    // The colour layout expected next holds for this pixel format only, so another format stops
    // the comparison.
    ASSERT_EQ(ramfb.fourcc, drm_format_xrgb8888);
    // Four pairs of width and position, taken from the 32-bit pixel: red is 8 bits at bit 16,
    // green at 8, blue at 0 and the unused byte at 24.
    const std::vector<uint8_t> fields(r + 0x26, r + 0x2E);
    EXPECT_EQ(fields, (std::vector<uint8_t>{8, 16, 8, 8, 8, 0, 8, 24})) << "red, green, blue, reserved: bits, shift";
    EXPECT_EQ(le16(r + 0x32), 1u) << "buffer count";
    EXPECT_EQ(le32(r + 0x36), 1u) << "flags: below 4 GiB";
}

class UefiGraphics : public testing::TestWithParam<GraphicsCase> {};

// Builds the QEMU command line for the case's firmware, runs it once, and then judges everything
// from the captured output: first the kernel's entry, then the error lines, then the framebuffer
// table against the device's own configuration.
TEST_P(UefiGraphics, DescribesTheFirmwaresFramebuffer) {
    const GraphicsCase& c = GetParam();
    // Lives until the test returns, and so beyond the QEMU run that uses what was set up with it.
    ScratchDir scratch;
    const Machine machine;
    std::vector<std::string> arguments;
    switch (c.firmware) {
    case Firmware::edk2_kernel:
        arguments = edk2_arguments(machine, scratch);
        // The command line is a single element of the vector, so its spaces do not split it into
        // several QEMU arguments.
        arguments.insert(arguments.end(), {"-kernel", image_path("orvane"), "-append", c.arguments});
        break;
    // This road passes no command line on: c.arguments is not used here, and its case has to leave
    // it empty.
    case Firmware::edk2_default_app: {
        const std::string fat = fat_volume(scratch);
        std::filesystem::create_directories(fat + "/EFI/BOOT");
        std::filesystem::copy_file(image_path("orvane"), fat + "/EFI/BOOT/BOOTARM.EFI");
        arguments = edk2_arguments(machine, scratch);
        arguments.insert(arguments.end(), {"-boot", "menu=on,splash-time=0"});
        add_fat_drive(arguments, fat);
        break;
    }
    case Firmware::uboot: {
        const std::string fat = fat_volume(scratch);
        std::filesystem::copy_file(image_path("orvane"), fat + "/orvane.efi");
        // The single quotes keep a command line with spaces in one piece for setenv. U-Boot, not
        // this code, expands fdtcontroladdr, and bootefi has to name the address that load wrote
        // to.
        const std::string script = std::string("virtio scan; load virtio 0:1 0x43000000 orvane.efi; ") +
                                   "setenv bootargs '" + c.arguments + "'; bootefi 0x43000000 ${fdtcontroladdr}";
        const std::string tree = uboot_tree_with_script(machine, scratch, script);
        ASSERT_FALSE(tree.empty());
        arguments = machine_arguments(machine);
        arguments.insert(arguments.end(), {"-bios", uboot_path(), "-dtb", tree});
        add_fat_drive(arguments, fat);
        break;
    }
    }
    // Added after the switch, so it applies to each firmware alike. An empty name adds no display
    // device.
    if (*c.device != '\0') arguments.insert(arguments.end(), {"-device", c.device});

    const QemuResult run = run_qemu(arguments, 120);
    std::printf("%s: %.2f s from QEMU's start to the kernel's line\n", c.name, run.seconds_to_kernel_line);
    Expected expected;
    // The stub chooses where the kernel goes, so no fixed entry address can be expected.
    expected.pc.reset();
    expected.kernel_size = file_size(kernel_path("test-kernel"));
    expected.map = "";
    // The tables are dumped by the kernel, so without a good entry there is nothing further to
    // judge.
    ASSERT_TRUE(expect_kernel_entry(run, expected)) << tail_of(run.output);

    const std::optional<FirmwareTables> tables = parse_firmware_tables(run.output);
    ASSERT_TRUE(tables) << "no complete dump of the configuration tables";
    const ConfigTableDump* framebuffer = find_config_table(*tables, framebuffer_guid);
    // Each line is checked both ways: the case's own message has to appear and the other five must
    // not. An empty message equals none of them, so such a case demands that all six are absent.
    for (const char* line : {"Requested mode is invalid", "Couldn't get mode information", "Invalid PixelFormat",
                             "Couldn't find requested mode", "Failed to set requested mode", "Unable to read key"}) {
        const bool expected_line = std::string(c.message) == line;
        EXPECT_EQ(run.output.find(std::string("EFI stub: ERROR: ") + line) != std::string::npos, expected_line)
            << line;
    }
    // The complete dump was asserted above, so a null pointer here means that the firmware's
    // tables hold no such entry, not that the output was cut short.
    if (!c.table) {
        EXPECT_EQ(framebuffer, nullptr) << "a framebuffer table without a linear framebuffer";
        return;
    }
    ASSERT_NE(framebuffer, nullptr) << "no framebuffer table";
    const std::optional<RamfbConfig> ramfb = ramfb_config(run.output);
    ASSERT_TRUE(ramfb) << "the kernel found no ramfb configuration";
    expect_record_matches_ramfb(framebuffer->bytes, *ramfb, c);
}

// The modes are 0 (640x480), 1 (800x600, current) and 2 (1024x768). A request that cannot be met
// leaves the current mode: mode=3 is out of range, so 800x600 is expected together with its error
// line. The auto case expects the largest, 1024x768.
const GraphicsCase graphics_cases[] = {
    {"edk2_ramfb_current_mode", Firmware::edk2_kernel, "ramfb", "console=ttyAMA0", true, 800, 600, ""},
    {"edk2_ramfb_default_app", Firmware::edk2_default_app, "ramfb", "", true, 800, 600, ""},
    {"edk2_ramfb_mode_number", Firmware::edk2_kernel, "ramfb", "video=efifb:mode=2", true, 1024, 768, ""},
    {"edk2_ramfb_mode_zero", Firmware::edk2_kernel, "ramfb", "video=efifb:mode=0", true, 640, 480, ""},
    {"edk2_ramfb_mode_invalid", Firmware::edk2_kernel, "ramfb", "video=efifb:mode=3", true, 800, 600,
     "Requested mode is invalid"},
    {"edk2_ramfb_resolution", Firmware::edk2_kernel, "ramfb", "video=efifb:640x480", true, 640, 480, ""},
    {"edk2_ramfb_resolution_bgr_32", Firmware::edk2_kernel, "ramfb", "video=efifb:1024x768-bgr video=efifb:1024x768-32",
     true, 1024, 768, ""},
    {"edk2_ramfb_resolution_rgb_missing", Firmware::edk2_kernel, "ramfb", "video=efifb:1024x768-rgb", true, 800, 600,
     "Couldn't find requested mode"},
    {"edk2_ramfb_auto", Firmware::edk2_kernel, "ramfb", "video=efifb:auto", true, 1024, 768, ""},
    {"edk2_ramfb_list", Firmware::edk2_kernel, "ramfb", "video=efifb:mode=2,list", true, 800, 600, ""},
    {"edk2_virtio_gpu_blt_only", Firmware::edk2_kernel, "virtio-gpu-pci", "video=efifb:auto", false, 0, 0, ""},
    {"edk2_no_graphics", Firmware::edk2_kernel, "", "video=efifb:list", false, 0, 0, ""},
    {"uboot_no_graphics", Firmware::uboot, "", "video=efifb:list", false, 0, 0, ""},
};

// The case names become part of the test names, so they have to be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Firmware, UefiGraphics, testing::ValuesIn(graphics_cases),
                         [](const testing::TestParamInfo<GraphicsCase>& info) { return info.param.name; });

// The listing under EDK2: every ramfb mode with the current one marked, on the serial
// console, and the ten-second wait (no key arrives: QEMU's input is not connected).
TEST(UefiGraphicsListing, ListsTheModesAndWaits) {
    ScratchDir scratch;
    std::vector<std::string> arguments = edk2_arguments(Machine{}, scratch);
    arguments.insert(arguments.end(), {"-kernel", image_path("orvane"), "-append", "quiet video=efifb:list",
                                       "-device", "ramfb"});
    const QemuResult run = run_qemu(arguments, 120);
    // Searched for as one block, so the order of the lines, the spacing, the mark on mode 1 and
    // the CR LF endings all count.
    const std::string listing =
        "Available graphics modes are 0-2\r\n"
        "  * = current mode\r\n"
        "  - = unusable mode\r\n"
        "Mode   0   : Resolution 640x480-bgr\r\n"
        "Mode   1 * : Resolution 800x600-bgr\r\n"
        "Mode   2   : Resolution 1024x768-bgr\r\n"
        "\r\n"
        "Press any key to continue (or wait 10 seconds)\r\n";
    EXPECT_NE(run.output.find(listing), std::string::npos) << tail_of(run.output, 40);
    // After the options, quiet keeps the levelled lines away; the listing has no level.
    EXPECT_EQ(run.output.find("Booting Orvane Kernel"), std::string::npos);
    // The wait is the behaviour under test here, not a speed: without it the kernel's
    // line comes about 2 s after the start.
    EXPECT_GE(run.seconds_to_kernel_line, 10.0);
    // After the wait runs out the boot has to go on: the kernel still reports its entry.
    EXPECT_EQ(parse_kernel_report(run.output).has_value(), true) << tail_of(run.output);
}

}  // namespace
}  // namespace boottest
