// The EFI test application itself (tests/efiapp) under real firmware: it loads the
// image it carries with LoadImage and starts it with StartImage, handing over the
// command line after "--", from every road that starts it; its own setup faults end
// the run before the image starts. A boot ends in the test kernel's line.
#include <gtest/gtest.h>

#include "tests/boot/harness/efiapp_run.hpp"

namespace boottest {
namespace {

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

}  // namespace
}  // namespace boottest
