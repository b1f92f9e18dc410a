// The HYP-mode stub on its own: the probe (tests/join/hyp_stub_probe.S) is started by
// -kernel in HYP mode, installs the stub over dirtied HYP registers, drops to SVC
// mode and drives the call protocol. It exits with 0 or the number of a failed check.
#include <gtest/gtest.h>

#include <map>

#include "tests/boot/harness/boot_harness.hpp"

namespace boottest {
namespace {

// Must match the statuses of tests/join/hyp_stub_probe.S.
const std::map<int, const char*> probe_checks = {
    {1, "-kernel did not enter the probe in HYP mode"},
    {2, "hypmode_install in HYP mode changed a register other than r4 and r7"},
    {3, "HVBAR is not hypmode_vector_table after the install"},
    {4, "HCR, HSTR or HCPTR still traps to HYP mode after the install"},
    {5, "HSCTLR still has the HYP MMU, caches or Thumb exceptions on"},
    {6, "HDCR is not the entry value masked to its counters' field"},
    {7, "VPIDR or VMPIDR does not mirror MIDR or MPIDR"},
    {8, "SCTLR: CP15BEN not set, or WXN or UWXN not cleared"},
    {9, "GIC system-register interface: ICC_HSRE lacks SRE or Enable, or ICH_HCR is not 0"},
    {10, "hypmode_install in SVC mode changed a register other than r4"},
    {11, "an unknown operation did not answer 0x0BADCA11 with the other registers kept"},
    {12, "hypcall_set_vbar did not answer 0 with r2 and up kept"},
    {13, "operation 0 did not make its argument the HYP vector base"},
    {14, "operation 1 did not continue at an A32 address in HYP mode with the registers kept"},
    {15, "operation 1 did not continue at a Thumb address in HYP mode"},
};

class HypStub : public testing::TestWithParam<Machine> {};

TEST_P(HypStub, InstallsAndAnswersItsCallProtocol) {
    const QemuResult run = run_qemu(
        [&] {
            std::vector<std::string> arguments = machine_arguments(GetParam());
            arguments.insert(arguments.end(), {"-kernel", hyp_stub_probe_path()});
            return arguments;
        }(),
        30);
    ASSERT_FALSE(run.timed_out) << "the probe hung (an exception in a slot that loops?)\n" << tail_of(run.output);
    const auto check = probe_checks.find(run.exit_status);
    EXPECT_EQ(run.exit_status, 0) << (check != probe_checks.end() ? check->second : "unknown status") << "\n"
                                  << tail_of(run.output);
}

INSTANTIATE_TEST_SUITE_P(Boot, HypStub,
                         testing::Values(Machine{"cortex-a15", true}, Machine{"cortex-a7", true},
                                         Machine{"cortex-a15", true, true}, Machine{"cortex-a7", true, true}),
                         [](const testing::TestParamInfo<Machine>& info) {
                             return info.param.cpu.substr(7) + (info.param.gic_v3 ? "_gicv3" : "");
                         });

}  // namespace
}  // namespace boottest
