// The boot inputs that the firmware here cannot offer in every form, from the EFI test
// application: a LoadFile2 provider on the RAM disk's vendor media path, good and
// faulty, and replacement GetVariable answers for the secure-boot state, one case per
// row of its decision.
#include <gtest/gtest.h>
#include <libfdt.h>

#include <fstream>

#include "tests/boot/harness/efiapp_run.hpp"
#include "tests/efiapp/test_patterns.hpp"
#include "tests/kernel/crc32.hpp"

namespace boottest {
namespace {

// The initial RAM disk from a LoadFile2 provider on the vendor media path.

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

}  // namespace
}  // namespace boottest
