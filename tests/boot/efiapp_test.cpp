// The image started by our EFI test application (tests/efiapp) under EDK2: the
// application sets up what the firmware alone does not offer (a RAM-disk provider
// with faults, replacement answers for the secure-boot variables), then loads the
// image with LoadImage and starts it. QEMU's -kernel/-append starts the application
// with its scenario in the load options. A boot ends in the test kernel's line; an
// image that refuses to boot comes back, and the application prints
// "EFIAPP: image returned 0x..." and ends the run with its own status.
#include <gtest/gtest.h>
#include <libfdt.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/boot/boot_harness.hpp"
#include "tests/efiapp/tcg_log.hpp"
#include "tests/efiapp/test_patterns.hpp"
#include "tests/kernel/crc32.hpp"

namespace boottest {
namespace {

// The application's own exit statuses (tests/efiapp/app.hpp).
constexpr int exit_image_returned = 64;
constexpr int exit_setup_failed = 65;

constexpr const char* booting_line = "EFI stub: Booting Orvane Kernel...\r\n";
constexpr const char* starting_line = "EFIAPP: starting the image\r\n";
constexpr const char* returned_prefix = "EFIAPP: image returned 0x";

std::string efiapp_path() { return arm_path("tests/efiapp/efiapp.efi"); }

// Whether the image carried by the application has a routine yet, by its symbol
// listing: the scenarios of a step that has not landed are skipped, not failed.
bool image_has(const std::string& routine) {
    std::ifstream syms(image_path("orvane") + ".syms");
    const std::string listing((std::istreambuf_iterator<char>(syms)), std::istreambuf_iterator<char>());
    return listing.find(routine) != std::string::npos;
}

#define SKIP_UNLESS_IMAGE_HAS(routine) \
    if (!image_has(routine)) GTEST_SKIP() << "the image has no " routine " yet"

// How the firmware starts the application.
enum class Road {
    edk2_kernel,  // EDK2 (AAVMF32) through -kernel/-append: the options as given
    edk2_shell,   // EDK2's shell from startup.nsh: the program's name comes first
    uboot,        // U-Boot's bootefi from a FAT volume: the options from "bootargs"
};

std::vector<std::string> edk2_firmware(const ScratchDir& scratch) {
    const std::string vars = scratch.file("vars.fd");
    std::filesystem::copy_file("/usr/share/AAVMF/AAVMF32_VARS.fd", vars);
    std::vector<std::string> arguments = machine_arguments(Machine{});
    arguments.insert(arguments.end(), {"-drive", "if=pflash,format=raw,readonly=on,file=/usr/share/AAVMF/AAVMF32_CODE.fd",
                                       "-drive", "if=pflash,format=raw,file=" + vars});
    return arguments;
}

std::string fat_volume_with_app(const ScratchDir& scratch) {
    const std::string dir = scratch.file("fat");
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(efiapp_path(), dir + "/efiapp.efi");
    return dir;
}

// Starts the application with `options`; `extra` goes to QEMU as well.
QemuResult run_efiapp(const std::string& options, const std::vector<std::string>& extra = {},
                      Road road = Road::edk2_kernel) {
    ScratchDir scratch;
    std::vector<std::string> arguments;
    switch (road) {
    case Road::edk2_kernel:
        arguments = edk2_firmware(scratch);
        arguments.insert(arguments.end(), {"-kernel", efiapp_path(), "-append", options});
        break;
    case Road::edk2_shell: {
        const std::string fat = fat_volume_with_app(scratch);
        std::ofstream(fat + "/startup.nsh") << "fs0:\\efiapp.efi " << options << "\r\n";
        arguments = edk2_firmware(scratch);
        arguments.insert(arguments.end(), {"-drive", "file=fat:rw:" + fat + ",format=raw,if=virtio"});
        break;
    }
    case Road::uboot: {
        const std::string fat = fat_volume_with_app(scratch);
        const std::string script = "virtio scan; load virtio 0:1 0x43000000 efiapp.efi; setenv bootargs '" + options +
                                   "'; bootefi 0x43000000 ${fdtcontroladdr}";
        const std::string tree = uboot_tree_with_script(Machine{}, scratch, script);
        if (tree.empty()) return {};
        arguments = machine_arguments(Machine{});
        arguments.insert(arguments.end(), {"-bios", uboot_path(), "-dtb", tree, "-drive",
                                           "file=fat:rw:" + fat + ",format=raw,if=virtio"});
        break;
    }
    }
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    QemuResult run = run_qemu(arguments, 120);
    if (road == Road::uboot) {
        // U-Boot's console writes every line feed as "\r\n", also after the "\r" of
        // a "\r\n" it was given: undone, so texts compare as they were written.
        for (size_t at = run.output.find("\r\r\n"); at != std::string::npos; at = run.output.find("\r\r\n", at))
            run.output.erase(at, 1);
    }
    return run;
}

bool has(const QemuResult& run, const std::string& text) { return run.output.find(text) != std::string::npos; }

size_t occurrences(const QemuResult& run, const std::string& text) {
    size_t count = 0;
    for (size_t at = run.output.find(text); at != std::string::npos; at = run.output.find(text, at + 1)) ++count;
    return count;
}

// The lines of the run that start with `prefix`, in order, without their line end.
std::vector<std::string> lines_starting(const QemuResult& run, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream stream(run.output);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t at = line.find(prefix);
        if (at != std::string::npos) lines.push_back(line.substr(at));
    }
    return lines;
}

// The kernel was entered once, with every check of its own passed.
std::optional<KernelReport> expect_booted(const QemuResult& run) {
    Expected expected;
    expected.pc.reset();  // wherever the stub placed the kernel
    expected.kernel_size = file_size(kernel_path("test-kernel"));
    expected.map = "";
    EXPECT_TRUE(has(run, booting_line)) << tail_of(run.output);
    EXPECT_FALSE(has(run, returned_prefix)) << tail_of(run.output);
    return expect_kernel_entry(run, expected);
}

// The image came back to the application; returns the status it printed.
std::string expect_returned(const QemuResult& run) {
    EXPECT_FALSE(run.timed_out) << tail_of(run.output);
    EXPECT_EQ(run.exit_status, exit_image_returned) << tail_of(run.output);
    EXPECT_FALSE(parse_kernel_report(run.output).has_value()) << "the kernel was entered";
    const std::vector<std::string> lines = lines_starting(run, returned_prefix);
    EXPECT_EQ(lines.size(), 1u) << tail_of(run.output);
    return lines.empty() ? "" : lines[0].substr(std::string("EFIAPP: image returned ").size());
}

struct Chosen {
    std::vector<uint8_t> tree;
    int node = -1;
};

Chosen chosen_of(const QemuResult& run) {
    Chosen chosen{parse_tree_dump(run.output)};
    if (!chosen.tree.empty() && fdt_check_header(chosen.tree.data()) == 0)
        chosen.node = fdt_path_offset(chosen.tree.data(), "/chosen");
    EXPECT_GE(chosen.node, 0) << "no /chosen in the tree the kernel received";
    return chosen;
}

std::optional<uint64_t> u64_property(const Chosen& chosen, const char* name) {
    int length = 0;
    const auto* value = static_cast<const uint8_t*>(fdt_getprop(chosen.tree.data(), chosen.node, name, &length));
    if (value == nullptr) return std::nullopt;
    EXPECT_EQ(length, 8) << name;
    uint64_t v = 0;
    for (int i = 0; i < length && i < 8; ++i) v = (v << 8) | value[i];
    return v;
}

std::string bootargs_of(const Chosen& chosen) {
    int length = 0;
    const char* value = static_cast<const char*>(fdt_getprop(chosen.tree.data(), chosen.node, "bootargs", &length));
    return value == nullptr ? "(none)" : std::string(value, strnlen(value, length));
}

// The framework itself.

TEST(EfiApp, StartsTheImageWithTheCommandLineAfterTheSeparator) {
    const QemuResult run = run_efiapp("plain -- console=ttyAMA0  two spaces");
    EXPECT_TRUE(has(run, "EFIAPP: scenario plain\r\n")) << tail_of(run.output);
    EXPECT_TRUE(has(run, starting_line));
    if (!expect_booted(run)) return;
    const Chosen chosen = chosen_of(run);
    if (chosen.node < 0) return;
    EXPECT_EQ(bootargs_of(chosen), "console=ttyAMA0  two spaces");
}

TEST(EfiApp, WithoutOptionsStartsTheImageWithNone) {
    const QemuResult run = run_efiapp("");
    EXPECT_TRUE(has(run, "EFIAPP: scenario plain\r\n")) << tail_of(run.output);
    if (!expect_booted(run)) return;
    const Chosen chosen = chosen_of(run);
    if (chosen.node < 0) return;
    EXPECT_EQ(bootargs_of(chosen), "(none)");
}

struct RoadCase {
    const char* name;
    Road road;
};

class EfiAppRoad : public testing::TestWithParam<RoadCase> {};

// The shell passes the program's own name first and U-Boot the "bootargs": either
// way the image gets what follows the separator.
TEST_P(EfiAppRoad, StartsTheImageWithTheCommandLineAfterTheSeparator) {
    const QemuResult run = run_efiapp("plain -- console=ttyAMA0 rw", {}, GetParam().road);
    EXPECT_TRUE(has(run, "EFIAPP: scenario plain\r\n")) << tail_of(run.output);
    if (!expect_booted(run)) return;
    const Chosen chosen = chosen_of(run);
    if (chosen.node < 0) return;
    EXPECT_EQ(bootargs_of(chosen), "console=ttyAMA0 rw");
}

const RoadCase roads[] = {
    {"edk2_shell", Road::edk2_shell},
    {"uboot", Road::uboot},
};

INSTANTIATE_TEST_SUITE_P(Firmware, EfiAppRoad, testing::ValuesIn(roads),
                         [](const testing::TestParamInfo<RoadCase>& info) { return info.param.name; });

struct SetupFault {
    const char* name;
    const char* options;
    const char* line;  // what the application prints before it ends the run
};

class EfiAppSetup : public testing::TestWithParam<SetupFault> {};

TEST_P(EfiAppSetup, EndsTheRunBeforeTheImageStarts) {
    const QemuResult run = run_efiapp(GetParam().options);
    EXPECT_FALSE(run.timed_out) << tail_of(run.output);
    EXPECT_EQ(run.exit_status, exit_setup_failed) << tail_of(run.output);
    EXPECT_TRUE(has(run, std::string(GetParam().line) + "\r\n")) << tail_of(run.output);
    EXPECT_FALSE(has(run, starting_line));
    EXPECT_FALSE(has(run, "EFI stub:"));
}

const SetupFault setup_faults[] = {
    {"unknown_scenario", "no-such-scenario -- console=ttyAMA0", "EFIAPP: ERROR: unknown scenario no-such-scenario"},
    {"variable_value_not_hex", "variables SecureBoot=zz", "EFIAPP: ERROR: SecureBoot=zz is no variable answer"},
    {"unknown_variable", "variables Other=01", "EFIAPP: ERROR: Other=01 is no variable answer"},
    {"size_not_a_number", "initrd size=12k", "EFIAPP: ERROR: size=12k is no number"},
};

INSTANTIATE_TEST_SUITE_P(Options, EfiAppSetup, testing::ValuesIn(setup_faults),
                         [](const testing::TestParamInfo<SetupFault>& info) { return info.param.name; });

// The initial RAM disk from a LoadFile2 provider on the vendor media path.

// A 32-bit value as the application prints it: 0x and eight upper-case digits.
std::string app_hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

std::string load_file2_line(uint32_t size, bool buffer) {
    return "EFIAPP: LoadFile2 size=" + app_hex(size) + (buffer ? " buffer=given" : " buffer=none") +
           " policy=0 path=end";
}

uint32_t ramdisk_crc(uint32_t size) {
    testkernel::Crc32Table table;
    testkernel::crc32_make_table(table);
    uint32_t crc = 0xFFFFFFFF;
    for (uint32_t i = 0; i < size; ++i) {
        const uint8_t byte = efiapp::ramdisk_byte(i);
        crc = testkernel::crc32_feed(table, crc, &byte, 1);
    }
    return ~crc;
}

struct GoodRamDisk {
    const char* name;
    uint32_t size;         // what the provider holds
    uint32_t reported;     // what its load reports back
};

class EfiAppRamDisk : public testing::TestWithParam<GoodRamDisk> {};

TEST_P(EfiAppRamDisk, ReachesTheKernelWithItsBytes) {
    const GoodRamDisk& c = GetParam();
    std::string options = "initrd size=" + std::to_string(c.size);
    if (c.reported != c.size) options += " report=" + std::to_string(c.reported);
    const QemuResult run = run_efiapp(options + " -- console=ttyAMA0");

    // The size query, then the load into a block of that size.
    EXPECT_EQ(lines_starting(run, "EFIAPP: LoadFile2 "),
              (std::vector<std::string>{load_file2_line(0, false), load_file2_line(c.size, true)}))
        << tail_of(run.output);
    EXPECT_TRUE(has(run, "EFI stub: Loaded initrd from ORVANE_EFI_INITRD_MEDIA_GUID device path\r\n"))
        << tail_of(run.output);
    EXPECT_FALSE(has(run, "Failed to load initrd!"));
    const std::optional<KernelReport> kernel = expect_booted(run);
    if (!kernel) return;

    const Chosen chosen = chosen_of(run);
    if (chosen.node < 0) return;
    const std::optional<uint64_t> start = u64_property(chosen, "orvane,initrd-start");
    const std::optional<uint64_t> end = u64_property(chosen, "orvane,initrd-end");
    ASSERT_TRUE(start && end) << "no RAM disk in /chosen";
    EXPECT_EQ(*end - *start, c.reported);
    EXPECT_EQ(*start % 4096, 0u) << "the RAM disk is not a page block";
    const uint64_t highest = (kernel->pc & ~uint64_t(0x3FFFFF)) + 0x20000000;
    EXPECT_LE(*start + c.size, highest) << "the RAM disk lies above the image's 512 MiB window";

    const std::vector<std::string> checks = lines_starting(run, "ORVANE-INITRD ");
    ASSERT_EQ(checks.size(), 1u) << "the kernel did not check the RAM disk";
    EXPECT_EQ(checks[0], "ORVANE-INITRD start=" + hex32(static_cast<uint32_t>(*start)) +
                             " end=" + hex32(static_cast<uint32_t>(*end)) + " crc=" + hex32(ramdisk_crc(c.reported)));
}

const GoodRamDisk good_ramdisks[] = {
    {"one_byte", 1, 1},
    {"one_page", 4096, 4096},
    {"odd_size", 12345, 12345},
    {"three_mib_and_five", 3 * 1024 * 1024 + 5, 3 * 1024 * 1024 + 5},
    // A provider may report fewer bytes than it was asked for: the kernel gets those.
    {"load_reports_fewer_bytes", 12345, 100},
};

INSTANTIATE_TEST_SUITE_P(Provider, EfiAppRamDisk, testing::ValuesIn(good_ramdisks),
                         [](const testing::TestParamInfo<GoodRamDisk>& info) { return info.param.name; });

struct FaultyProvider {
    const char* name;
    const char* options;     // the provider's words
    bool loads;              // the stub gets as far as the load call
};

class EfiAppRamDiskFault : public testing::TestWithParam<FaultyProvider> {};

TEST_P(EfiAppRamDiskFault, IsReportedAndTheKernelBootsWithout) {
    const FaultyProvider& c = GetParam();
    const QemuResult run = run_efiapp(std::string("initrd size=12345 ") + c.options + " -- console=ttyAMA0");

    std::vector<std::string> calls{load_file2_line(0, false)};
    if (c.loads) calls.push_back(load_file2_line(12345, true));
    EXPECT_EQ(lines_starting(run, "EFIAPP: LoadFile2 "), calls) << tail_of(run.output);
    EXPECT_EQ(occurrences(run, "EFI stub: ERROR: Failed to load initrd!\r\n"), 1u) << tail_of(run.output);
    EXPECT_FALSE(has(run, "Loaded initrd from"));
    if (!expect_booted(run)) return;
    const Chosen chosen = chosen_of(run);
    if (chosen.node < 0) return;
    EXPECT_FALSE(u64_property(chosen, "orvane,initrd-start").has_value());
    EXPECT_FALSE(u64_property(chosen, "orvane,initrd-end").has_value());
}

const FaultyProvider faulty_providers[] = {
    {"size_query_answers_success", "query=0", false},
    {"size_query_answers_device_error", "query=0x80000007", false},
    {"size_query_answers_not_found", "query=0x8000000E", false},
    {"load_answers_device_error", "load=0x80000007", true},
    {"load_reports_more_than_the_block", "report=20000", true},
};

INSTANTIATE_TEST_SUITE_P(Provider, EfiAppRamDiskFault, testing::ValuesIn(faulty_providers),
                         [](const testing::TestParamInfo<FaultyProvider>& info) { return info.param.name; });

TEST(EfiAppRamDiskOption, NoinitrdLeavesTheProviderUncalled) {
    const QemuResult run = run_efiapp("initrd -- noinitrd console=ttyAMA0");
    EXPECT_TRUE(has(run, "EFIAPP: RAM disk of 12345 bytes offered\r\n")) << tail_of(run.output);
    EXPECT_TRUE(lines_starting(run, "EFIAPP: LoadFile2 ").empty());
    if (!expect_booted(run)) return;
    const Chosen chosen = chosen_of(run);
    if (chosen.node < 0) return;
    EXPECT_FALSE(u64_property(chosen, "orvane,initrd-start").has_value());
}

// The secure-boot state from GetVariable, row by row of its decision.

enum class SecureBoot { disabled, unknown, enabled };

struct SecureBootRow {
    const char* name;
    const char* variables;              // the application's answers
    std::vector<std::string> reads;     // the variables the image reads, in order
    SecureBoot state;
};

std::string read_line(const std::string& variable) {
    return "EFIAPP: GetVariable " + variable + " size=0x00000001 attributes=" +
           (variable == "MokSBStateRT" ? "yes" : "no");
}

class EfiAppSecureBoot : public testing::TestWithParam<SecureBootRow> {};

TEST_P(EfiAppSecureBoot, DecidesWhetherDtbFilesLoad) {
    const SecureBootRow& row = GetParam();
    const QemuResult run = run_efiapp(std::string("variables ") + row.variables + " -- dtb=missing.dtb");

    std::vector<std::string> reads;
    for (const std::string& variable : row.reads) reads.push_back(read_line(variable));
    EXPECT_EQ(lines_starting(run, "EFIAPP: GetVariable "), reads) << tail_of(run.output);

    const bool enabled_line = has(run, "EFI stub: UEFI Secure Boot is enabled.\r\n");
    const bool unknown_line = has(run, "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\r\n");
    const bool ignored_line = has(run, "EFI stub: ERROR: Ignoring DTB from command line.\r\n");
    EXPECT_EQ(enabled_line, row.state == SecureBoot::enabled) << tail_of(run.output);
    EXPECT_EQ(unknown_line, row.state == SecureBoot::unknown) << tail_of(run.output);
    EXPECT_EQ(ignored_line, row.state != SecureBoot::disabled) << tail_of(run.output);

    if (row.state == SecureBoot::disabled) {
        // The file is looked for on the application's volume (EDK2's kernel-loader
        // volume), which lacks it, and the image gives up with the volume's status.
        EXPECT_TRUE(has(run, "EFI stub: ERROR: Failed to open file: missing.dtb\r\n"
                             "EFI stub: ERROR: Failed to load device tree!\r\n"))
            << tail_of(run.output);
        EXPECT_EQ(expect_returned(run), "0x8000000E");
    } else {
        EXPECT_TRUE(has(run, "EFI stub: Using DTB from configuration table\r\n")) << tail_of(run.output);
        expect_booted(run);
    }
}

const SecureBootRow secure_boot_rows[] = {
    {"no_secure_boot_variable", "SecureBoot=missing SetupMode=00 MokSBStateRT=01", {"SecureBoot"},
     SecureBoot::disabled},
    {"secure_boot_of_two_bytes", "SecureBoot=0100 SetupMode=00 MokSBStateRT=01", {"SecureBoot"},
     SecureBoot::unknown},
    {"secure_boot_unreadable", "SecureBoot=error SetupMode=01 MokSBStateRT=01", {"SecureBoot"},
     SecureBoot::unknown},
    {"secure_boot_off", "SecureBoot=00 SetupMode=00 MokSBStateRT=00", {"SecureBoot", "SetupMode"},
     SecureBoot::disabled},
    {"secure_boot_off_setup_mode_unreadable", "SecureBoot=00 SetupMode=error MokSBStateRT=00",
     {"SecureBoot", "SetupMode"}, SecureBoot::disabled},
    {"setup_mode", "SecureBoot=01 SetupMode=01 MokSBStateRT=00", {"SecureBoot", "SetupMode"},
     SecureBoot::disabled},
    {"shim_validation_off", "SecureBoot=01 SetupMode=00 MokSBStateRT=01",
     {"SecureBoot", "SetupMode", "MokSBStateRT"}, SecureBoot::disabled},
    {"enabled_without_setup_mode_or_shim_state", "SecureBoot=01 SetupMode=missing MokSBStateRT=missing",
     {"SecureBoot", "SetupMode", "MokSBStateRT"}, SecureBoot::enabled},
    {"secure_boot_two_and_setup_mode_two", "SecureBoot=02 SetupMode=02 MokSBStateRT=missing",
     {"SecureBoot", "SetupMode", "MokSBStateRT"}, SecureBoot::enabled},
    {"setup_mode_unreadable", "SecureBoot=01 SetupMode=error MokSBStateRT=missing",
     {"SecureBoot", "SetupMode", "MokSBStateRT"}, SecureBoot::enabled},
    {"shim_state_non_volatile", "SecureBoot=01 SetupMode=00 MokSBStateRT=01/nv",
     {"SecureBoot", "SetupMode", "MokSBStateRT"}, SecureBoot::enabled},
    {"shim_state_two", "SecureBoot=01 SetupMode=00 MokSBStateRT=02", {"SecureBoot", "SetupMode", "MokSBStateRT"},
     SecureBoot::enabled},
    {"shim_state_of_two_bytes", "SecureBoot=01 SetupMode=00 MokSBStateRT=0100",
     {"SecureBoot", "SetupMode", "MokSBStateRT"}, SecureBoot::enabled},
    {"shim_state_unreadable", "SecureBoot=01 SetupMode=00 MokSBStateRT=error",
     {"SecureBoot", "SetupMode", "MokSBStateRT"}, SecureBoot::enabled},
};

INSTANTIATE_TEST_SUITE_P(Variables, EfiAppSecureBoot, testing::ValuesIn(secure_boot_rows),
                         [](const testing::TestParamInfo<SecureBootRow>& info) { return info.param.name; });

// The random seed: the application's RNG protocol and an earlier loader's seed.

enum class SeedTable { fresh, earlier_kept, none };

struct SeedCase {
    const char* name;
    const char* words;
    std::vector<std::string> calls;  // the algorithms GetRNG was asked for, in order
    SeedTable table;
    uint32_t earlier;                // the earlier seed's bytes (when one is installed)
    uint32_t carried;                // of those, the ones the new record carries
    const char* warnings;            // what the image prints about it, "" for nothing
};

std::vector<uint8_t> seed_record(uint32_t fresh, uint32_t earlier) {
    const uint32_t size = fresh + earlier;
    std::vector<uint8_t> record{uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
    for (uint32_t i = 0; i < fresh; ++i) record.push_back(efiapp::rng_byte(i));
    for (uint32_t i = 0; i < earlier; ++i) record.push_back(efiapp::earlier_seed_byte(i));
    return record;
}

constexpr const char* rng_seed_guid = "1ce1e5bc-7ceb-42f2-81e5-8aadf180f57b";

class EfiAppSeed : public testing::TestWithParam<SeedCase> {};

TEST_P(EfiAppSeed, ReachesTheKernelAsItsSeedTable) {
    SKIP_UNLESS_IMAGE_HAS("store_rng_seed");
    const SeedCase& c = GetParam();
    const QemuResult run = run_efiapp(std::string("seed ") + c.words + " -- console=ttyAMA0");

    std::vector<std::string> calls;
    for (const std::string& algorithm : c.calls) calls.push_back("EFIAPP: GetRNG algorithm=" + algorithm + " bytes=0x00000020");
    EXPECT_EQ(lines_starting(run, "EFIAPP: GetRNG "), calls) << tail_of(run.output);
    if (*c.warnings != 0) {
        EXPECT_TRUE(has(run, c.warnings)) << tail_of(run.output);
        EXPECT_EQ(has(run, "Retaining"), std::strstr(c.warnings, "Retaining") != nullptr);
    } else {
        EXPECT_FALSE(has(run, "WARNING")) << tail_of(run.output);
    }
    if (!expect_booted(run)) return;

    const std::optional<FirmwareTables> tables = parse_firmware_tables(run.output);
    ASSERT_TRUE(tables.has_value()) << "the kernel dumped no configuration tables";
    const ConfigTableDump* seed = find_config_table(*tables, rng_seed_guid);
    if (c.table == SeedTable::none) {
        EXPECT_EQ(seed, nullptr) << "a seed table without any seed";
        return;
    }
    ASSERT_NE(seed, nullptr) << "no seed table";
    EXPECT_EQ(seed->bytes, c.table == SeedTable::fresh ? seed_record(32, c.carried) : seed_record(0, c.earlier));
}

// A failing GetRNG with an earlier seed prints two warnings; the second one has no
// line feed, so the next message goes on in its line.
constexpr const char* failed_seed_warning = "EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL\r\n";
constexpr const char* retained_seed_warnings =
    "EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL\r\n"
    "EFI stub: WARNING: Retaining bootloader-supplied seed onlyEFI stub: ";

const SeedCase seed_cases[] = {
    {"fresh_seed_only", "", {"raw"}, SeedTable::fresh, 0, 0, ""},
    {"carries_an_earlier_seed", "earlier=32", {"raw"}, SeedTable::fresh, 32, 32, ""},
    {"carries_512_bytes", "earlier=512", {"raw"}, SeedTable::fresh, 512, 512, ""},
    {"leaves_513_bytes", "earlier=513", {"raw"}, SeedTable::fresh, 513, 0, ""},
    {"replaces_an_empty_earlier_seed", "earlier=0", {"raw"}, SeedTable::fresh, 0, 0, ""},
    {"retries_with_the_default_algorithm", "rng=default-only earlier=16", {"raw", "default"}, SeedTable::fresh, 16, 16,
     ""},
    {"failing_rng_keeps_the_earlier_seed", "rng=fail earlier=64", {"raw"}, SeedTable::earlier_kept, 64, 0,
     retained_seed_warnings},
    {"failing_rng_without_an_earlier_seed", "rng=fail", {"raw"}, SeedTable::none, 0, 0, failed_seed_warning},
    {"no_rng_keeps_the_earlier_seed", "rng=none earlier=16", {}, SeedTable::earlier_kept, 16, 0, ""},
    {"no_rng_and_no_earlier_seed", "rng=none", {}, SeedTable::none, 0, 0, ""},
};

INSTANTIATE_TEST_SUITE_P(Rng, EfiAppSeed, testing::ValuesIn(seed_cases),
                         [](const testing::TestParamInfo<SeedCase>& info) { return info.param.name; });

// The TPM event log from the application's TCG2 protocol, hostile logs included.

enum class TpmCopy {
    whole,        // the log up to the end of its last event
    before_last,  // the last event cannot be sized: the copy ends where it starts
    empty,        // a record with no log bytes
    none,         // no table at all
};

struct TpmCase {
    const char* name;
    const char* words;
    const char* log;                 // the builder's name for the log handed out
    std::vector<uint32_t> formats;   // the formats GetEventLog was asked for, in order
    TpmCopy copy;
    uint32_t final_events;           // the final events the record counts
};

constexpr const char* tpm_log_guid = "b7799cb0-eca2-4943-9667-1fae07b747fa";

// The record the kernel must find: log_length, final_events_length, log_format, the
// log bytes and three zero bytes.
std::vector<uint8_t> tpm_record(const TpmCase& c) {
    std::vector<uint8_t> log(4096);
    efiapp::ByteWriter writer(log.data(), static_cast<uint32_t>(log.size()));
    efiapp::TcgLog meta;
    EXPECT_TRUE(efiapp::build_tcg_log(c.log, writer, &meta)) << c.log;
    const uint32_t length = c.copy == TpmCopy::whole ? meta.bytes : c.copy == TpmCopy::before_last ? meta.last_offset : 0;
    const uint32_t final_bytes = c.final_events * efiapp::final_event_bytes;
    std::vector<uint8_t> record(12 + length, 0);
    efiapp::ByteWriter fields(record.data(), 9);
    fields.u32(length);
    fields.u32(final_bytes);
    fields.u8(meta.format);
    std::copy(log.begin(), log.begin() + length, record.begin() + 9);
    return record;
}

class EfiAppTpm : public testing::TestWithParam<TpmCase> {};

TEST_P(EfiAppTpm, ReachesTheKernelAsItsEventLogTable) {
    SKIP_UNLESS_IMAGE_HAS("save_tpm_event_log");
    const TpmCase& c = GetParam();
    const QemuResult run = run_efiapp(std::string("tpm log=") + c.log + " " + c.words + " -- console=ttyAMA0");

    std::vector<std::string> calls;
    for (uint32_t format : c.formats) calls.push_back("EFIAPP: GetEventLog format=" + std::to_string(format));
    EXPECT_EQ(lines_starting(run, "EFIAPP: GetEventLog "), calls) << tail_of(run.output);
    EXPECT_FALSE(has(run, "Unable to allocate memory for event log"));
    if (!expect_booted(run)) return;

    const std::optional<FirmwareTables> tables = parse_firmware_tables(run.output);
    ASSERT_TRUE(tables.has_value()) << "the kernel dumped no configuration tables";
    const ConfigTableDump* record = find_config_table(*tables, tpm_log_guid);
    if (c.copy == TpmCopy::none) {
        EXPECT_EQ(record, nullptr) << "an event-log table from a log that cannot be copied";
        return;
    }
    ASSERT_NE(record, nullptr) << "no event-log table";
    EXPECT_EQ(record->bytes, tpm_record(c));
}

const TpmCase tpm_cases[] = {
    {"crypto_agile_log", "", "agile", {2}, TpmCopy::whole, 0},
    {"final_events_counted", "final=2 final-events=2", "agile", {2}, TpmCopy::whole, 2},
    {"final_count_past_an_empty_event", "final=3 final-events=1", "agile", {2}, TpmCopy::whole, 1},
    {"huge_final_count", "final=0x7fffffff final-events=2", "agile", {2}, TpmCopy::whole, 2},
    {"negative_final_count", "final=0xffffffff final-events=2", "agile", {2}, TpmCopy::whole, 0},
    {"final_count_in_its_high_word_only", "final=0 final-high=1 final-events=2", "agile", {2}, TpmCopy::whole, 0},
    {"header_signature_differs", "final=2 final-events=2", "agile-bad-signature", {2}, TpmCopy::before_last, 0},
    {"last_event_names_an_unlisted_algorithm", "final=1 final-events=1", "agile-unknown-algorithm", {2},
     TpmCopy::before_last, 1},
    {"last_event_with_too_few_digests", "", "agile-digest-count", {2}, TpmCopy::before_last, 0},
    {"last_event_of_type_and_size_zero", "", "agile-empty-last", {2}, TpmCopy::before_last, 0},
    {"empty_log", "last=zero", "agile", {2}, TpmCopy::empty, 0},
    {"tcg_1_2_only", "final=2 final-events=2", "tcg12", {2, 1}, TpmCopy::whole, 0},
    {"no_log_location", "location=zero", "agile", {2, 1}, TpmCopy::none, 0},
    {"last_entry_before_the_log", "last=before", "agile", {2}, TpmCopy::none, 0},
    {"length_wrapping_the_record_size", "", "tcg12-wrapping", {2, 1}, TpmCopy::none, 0},
};

INSTANTIATE_TEST_SUITE_P(Tcg2, EfiAppTpm, testing::ValuesIn(tpm_cases),
                         [](const testing::TestParamInfo<TpmCase>& info) { return info.param.name; });

// Graphics outputs of the application's own, and the framebuffer table they give.

// A mode as the test describes it, for the record the kernel must find.
struct FramebufferMode {
    uint32_t width, height;
    uint32_t format;  // 0 RGB, 1 BGR, 2 bit masks
    uint32_t masks[4];
    uint32_t stride;  // pixels per scan line
    uint64_t base;
};

void mask_field(uint32_t mask, uint8_t* shift, uint8_t* bits) {
    *shift = *bits = 0;
    if (mask == 0) return;
    *shift = static_cast<uint8_t>(__builtin_ctz(mask));
    *bits = static_cast<uint8_t>(32 - __builtin_clz(mask) - *shift);
}

// The 64-byte framebuffer record, field by field as the kernel reads it.
std::vector<uint8_t> framebuffer_record(const FramebufferMode& m) {
    std::vector<uint8_t> r(64, 0);
    auto put = [&r](size_t at, uint64_t value, size_t bytes) {
        for (size_t i = 0; i < bytes; ++i) r[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    uint8_t fields[8] = {8, 0, 8, 8, 8, 16, 8, 24};  // bits and shift of red, green, blue, reserved
    if (m.format == 1) {
        fields[1] = 16;
        fields[5] = 0;
    }
    if (m.format == 2)
        for (int i = 0; i < 4; ++i) mask_field(m.masks[i], &fields[2 * i + 1], &fields[2 * i]);
    const uint32_t bits_per_pixel = m.format == 2 ? fields[0] + fields[2] + fields[4] + fields[6] : 32;
    const uint16_t line_bytes = static_cast<uint16_t>((m.stride * bits_per_pixel) >> 3);
    const uint16_t height = static_cast<uint16_t>(m.height);
    put(0x0F, 0x70, 1);
    put(0x12, m.width & 0xFFFF, 2);
    put(0x14, height, 2);
    put(0x16, bits_per_pixel, 2);
    put(0x18, m.base & 0xFFFFFFFF, 4);
    put(0x1C, uint32_t(line_bytes) * height, 4);
    put(0x24, line_bytes, 2);
    for (int i = 0; i < 8; ++i) put(0x26 + i, fields[i], 1);
    put(0x32, 1, 2);
    put(0x36, (m.base >> 32) != 0 ? 3 : 1, 4);
    put(0x3A, m.base >> 32, 4);
    return r;
}

constexpr uint64_t default_base = 0x3C000000;
constexpr FramebufferMode no_framebuffer = {0, 0, 0, {0, 0, 0, 0}, 0, 0};

struct GraphicsCase {
    const char* name;
    const char* words;       // the application's outputs
    const char* video;       // the image's command line
    FramebufferMode chosen;  // what the record must describe; width 0 for no table
    const char* set_mode;    // the SetMode line expected, "" for none
    const char* message;     // the image's message about it, "" for none
};

// The lines of the run after the image was started.
std::vector<std::string> lines_after_start(const QemuResult& run, const std::string& prefix) {
    const size_t at = run.output.find(starting_line);
    QemuResult after;
    if (at != std::string::npos) after.output = run.output.substr(at);
    return lines_starting(after, prefix);
}

class EfiAppGraphics : public testing::TestWithParam<GraphicsCase> {};

TEST_P(EfiAppGraphics, ReachesTheKernelAsItsFramebufferTable) {
    SKIP_UNLESS_IMAGE_HAS("init_framebuffer_record");
    const GraphicsCase& c = GetParam();
    const QemuResult run = run_efiapp(std::string("graphics ") + c.words + " -- " + c.video);

    std::vector<std::string> set_modes;
    if (*c.set_mode != 0) set_modes.push_back(std::string("EFIAPP: SetMode ") + c.set_mode);
    EXPECT_EQ(lines_after_start(run, "EFIAPP: SetMode "), set_modes) << tail_of(run.output);
    if (*c.message != 0) {
        EXPECT_EQ(occurrences(run, std::string("EFI stub: ERROR: ") + c.message + "\r\n"), 1u) << tail_of(run.output);
    } else {
        EXPECT_FALSE(has(run, "EFI stub: ERROR:")) << tail_of(run.output);
    }
    if (!expect_booted(run)) return;

    const std::optional<FirmwareTables> tables = parse_firmware_tables(run.output);
    ASSERT_TRUE(tables.has_value()) << "the kernel dumped no configuration tables";
    const ConfigTableDump* record = find_config_table(*tables, "e03fc20a-85dc-406e-b90e-4ab502371d95");
    if (c.chosen.width == 0) {
        EXPECT_EQ(record, nullptr) << "a framebuffer table without a usable output";
        return;
    }
    ASSERT_NE(record, nullptr) << "no framebuffer table";
    EXPECT_EQ(record->bytes, framebuffer_record(c.chosen));
}

const GraphicsCase graphics_cases[] = {
    {"rgb_current_mode", "mode=1920x1080/rgb", "console=ttyAMA0",
     {1920, 1080, 0, {}, 1920, default_base}, "", ""},
    {"bgr_swaps_red_and_blue", "mode=1920x1080/bgr/2048", "console=ttyAMA0",
     {1920, 1080, 1, {}, 2048, default_base}, "", ""},
    {"bit_masks_of_16_bits_at_4_gib", "mode=800x600/mask-f800-7e0-1f-0/832 base=0 base-high=1", "console=ttyAMA0",
     {800, 600, 2, {0xF800, 0x07E0, 0x001F, 0}, 832, 0x100000000ull}, "", ""},
    {"bit_masks_with_a_gap_and_reserved_bits", "mode=640x480/mask-f0f-f0f0-f0000-ff000000", "console=ttyAMA0",
     {640, 480, 2, {0x0F0F, 0xF0F0, 0xF0000, 0xFF000000}, 640, default_base}, "", ""},
    {"width_kept_to_16_bits", "mode=70000x10/rgb", "console=ttyAMA0", {70000, 10, 0, {}, 70000, default_base}, "", ""},
    {"blt_only_output_gives_no_table", "mode=640x480/blt mode=800x600/rgb", "console=ttyAMA0", no_framebuffer, "", ""},
    {"blt_only_output_with_the_marker_is_passed_over", "mode=640x480/blt marker next mode=1024x768/bgr",
     "console=ttyAMA0", {1024, 768, 1, {}, 1024, default_base}, "", ""},
    {"later_output_with_the_marker_wins", "mode=640x480/rgb next mode=1024x768/bgr marker", "console=ttyAMA0",
     {1024, 768, 1, {}, 1024, default_base}, "", ""},
    {"auto_takes_the_largest_area", "mode=640x480/rgb mode=1024x768/bgr mode=800x600/rgb", "video=efifb:auto",
     {1024, 768, 1, {}, 1024, default_base}, "output=0 mode=1", ""},
    {"auto_takes_the_greater_depth_of_equal_areas", "mode=800x600/mask-f800-7e0-1f-0 mode=800x600/rgb",
     "video=efifb:auto", {800, 600, 0, {}, 800, default_base}, "output=0 mode=1", ""},
    {"mode_by_number", "mode=640x480/rgb mode=800x600/rgb mode=1024x768/rgb", "video=efifb:mode=2",
     {1024, 768, 0, {}, 1024, default_base}, "output=0 mode=2", ""},
    {"mode_number_out_of_range", "mode=640x480/rgb mode=800x600/rgb", "video=efifb:mode=2",
     {640, 480, 0, {}, 640, default_base}, "", "Requested mode is invalid"},
    {"mode_number_of_a_blt_only_mode", "mode=640x480/rgb mode=800x600/blt", "video=efifb:mode=1",
     {640, 480, 0, {}, 640, default_base}, "", "Invalid PixelFormat"},
    {"mode_whose_query_fails", "mode=640x480/rgb mode=800x600/rgb query-fails=1", "video=efifb:mode=1",
     {640, 480, 0, {}, 640, default_base}, "", "Couldn't get mode information"},
    {"resolution_and_depth", "mode=640x480/rgb mode=800x600/rgb mode=800x600/mask-f800-7e0-1f-0",
     "video=efifb:800x600-16", {800, 600, 2, {0xF800, 0x07E0, 0x001F, 0}, 800, default_base}, "output=0 mode=2", ""},
    {"resolution_and_format", "mode=640x480/rgb mode=800x600/rgb mode=800x600/bgr", "video=efifb:800x600-bgr",
     {800, 600, 1, {}, 800, default_base}, "output=0 mode=2", ""},
    {"resolution_that_no_mode_has", "mode=640x480/rgb mode=800x600/rgb", "video=efifb:1280x1024",
     {640, 480, 0, {}, 640, default_base}, "", "Couldn't find requested mode"},
    {"failing_set_mode_keeps_the_current_mode", "mode=640x480/rgb mode=1024x768/bgr setmode=fail", "video=efifb:mode=1",
     {640, 480, 0, {}, 640, default_base}, "output=0 mode=1", "Failed to set requested mode"},
};

INSTANTIATE_TEST_SUITE_P(Outputs, EfiAppGraphics, testing::ValuesIn(graphics_cases),
                         [](const testing::TestParamInfo<GraphicsCase>& info) { return info.param.name; });

// "list" shows every mode, marks the current and the unusable ones, and waits 10 s
// for a key that never comes before the boot goes on in the current mode.
TEST(EfiAppGraphicsList, ShowsEveryModeAndKeepsTheCurrentOne) {
    SKIP_UNLESS_IMAGE_HAS("init_framebuffer_record");
    const QemuResult run = run_efiapp(
        "graphics mode=640x480/rgb mode=800x600/mask-f800-7e0-1f-0 mode=640x480/blt mode=1024x768/bgr current=3 -- "
        "video=efifb:list");
    EXPECT_TRUE(has(run, "Available graphics modes are 0-3\r\n  * = current mode\r\n  - = unusable mode\r\n"))
        << tail_of(run.output);
    EXPECT_EQ(lines_starting(run, "Mode   "),  // not the application's "QueryMode output=" lines
              (std::vector<std::string>{"Mode   0   : Resolution 640x480-rgb", "Mode   1   : Resolution 800x600-16",
                                        "Mode   2  -: Resolution 640x480-blt", "Mode   3 * : Resolution 1024x768-bgr"}))
        << tail_of(run.output);
    EXPECT_TRUE(has(run, "\r\nPress any key to continue (or wait 10 seconds)\r\n"));
    EXPECT_TRUE(lines_after_start(run, "EFIAPP: SetMode ").empty());
    expect_booted(run);
}

// A row that says disabled loads the named file for real: EDK2 offers the -initrd
// file as "initrd" on its kernel-loader volume, which the image shares.
TEST(EfiAppSecureBootFiles, DisabledStateLoadsTheNamedFile) {
    ScratchDir scratch;
    const std::string source = scratch.file("named.dts"), blob = scratch.file("named.dtb");
    std::ofstream(source) << "/dts-v1/;\n/ { #address-cells = <2>; #size-cells = <2>; orvane-efiapp-named-tree; "
                             "chosen { }; };\n";
    std::string log;
    ASSERT_EQ(run_command({ORVANE_DTC, "-q", "-I", "dts", "-O", "dtb", "-o", blob, source}, &log), 0) << log;

    const QemuResult run = run_efiapp("variables SecureBoot=01 SetupMode=00 MokSBStateRT=01 -- dtb=initrd",
                                      {"-initrd", blob});
    EXPECT_TRUE(has(run, "EFI stub: Using DTB from command line\r\n")) << tail_of(run.output);
    EXPECT_FALSE(has(run, "Ignoring DTB"));
    if (!expect_booted(run)) return;
    const Chosen chosen = chosen_of(run);
    if (chosen.node < 0) return;
    EXPECT_NE(fdt_getprop(chosen.tree.data(), 0, "orvane-efiapp-named-tree", nullptr), nullptr)
        << "the kernel did not get the named tree";
}

// U-Boot offers no RAM disk of its own: the application's provider is the only one.
TEST(EfiAppRamDiskUnderUBoot, ReachesTheKernelWithItsBytes) {
    const QemuResult run = run_efiapp("initrd size=12345 -- console=ttyAMA0", {}, Road::uboot);
    EXPECT_TRUE(has(run, "EFI stub: Loaded initrd from ORVANE_EFI_INITRD_MEDIA_GUID device path\r\n"))
        << tail_of(run.output);
    if (!expect_booted(run)) return;
    const std::vector<std::string> checks = lines_starting(run, "ORVANE-INITRD ");
    ASSERT_EQ(checks.size(), 1u) << "the kernel did not check the RAM disk";
    EXPECT_NE(checks[0].find(" crc=" + hex32(ramdisk_crc(12345))), std::string::npos) << checks[0];
}

}  // namespace
}  // namespace boottest
