// The processor-state table and the LPAE check.
#include <string>

#include "uefi/tables/cpu_state.hpp"
#include "uefi_test.hpp"

namespace {

class CpuState : public UefiTest {
 protected:
  CpuStateRecord* installed() const {
    return static_cast<CpuStateRecord*>(fw.config_table(cpu_state_table_guid));
  }
};

struct VmsaCase {
  uint32_t id_mmfr0;
  bool accepted;
};

class Lpae : public CpuState, public ::testing::WithParamInterface<VmsaCase> {};

TEST_P(Lpae, AcceptsOnlyVmsaFiveToSeven) {
  fake_cpu.id_mmfr0 = GetParam().id_mmfr0;
  EfiStatus status = check_cpu_and_record_state();
  if (GetParam().accepted) {
    EXPECT_EQ(status, EFI_SUCCESS);
    ASSERT_NE(installed(), nullptr);
    EXPECT_EQ(cpu_state_record, installed());
    return;
  }
  EXPECT_EQ(status, EFI_UNSUPPORTED);
  EXPECT_EQ(installed(), nullptr);  // the table is removed again
  EXPECT_EQ(fw.live_pool_buffers(), 0u);
  EXPECT_NE(fw.console_text().find("EFI stub: ERROR: This LPAE kernel is not supported by your CPU\r\n"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(IdMmfr0, Lpae,
                         ::testing::Values(VmsaCase{0x0, false}, VmsaCase{0x3, false}, VmsaCase{0x10201104, false},
                                           VmsaCase{0x10201105, true}, VmsaCase{0x6, true}, VmsaCase{0x7, true},
                                           VmsaCase{0x8, false}, VmsaCase{0xF, false}, VmsaCase{0xFFFFFFF5, true}),
                         [](const auto& info) { return "id_mmfr0_" + hex_name(info.param.id_mmfr0); });

struct ModeCase {
  uint32_t cpsr;
  uint32_t sctlr, hsctlr;
  const char* line;
  uint32_t recorded_sctlr;
};

class EntryModes : public CpuState, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(EntryModes, NameTheModeAndRecordItsControlRegister) {
  const ModeCase& c = GetParam();
  fake_cpu.cpsr = c.cpsr;
  fake_cpu.sctlr = c.sctlr;
  fake_cpu.hsctlr = c.hsctlr;
  ASSERT_EQ(check_cpu_and_record_state(), EFI_SUCCESS);
  EXPECT_EQ(fw.console_text(), std::string("EFI stub: ") + c.line + "\r\n");
  ASSERT_NE(installed(), nullptr);
  EXPECT_EQ(installed()->entry_cpsr, c.cpsr);
  EXPECT_EQ(installed()->entry_sctlr, c.recorded_sctlr);
  EXPECT_EQ(fake_cpu.hsctlr_reads, (c.cpsr & 0x1F) == 0x1A ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, EntryModes,
    ::testing::Values(ModeCase{0x600001D3, 0x00C5187D, 0, "Entering in SVC mode with MMU enabled", 0x00C5187D},
                      ModeCase{0x00000013, 0x00C50878, 0, "Entering in SVC mode with MMU disabled", 0x00C50878},
                      ModeCase{0x000001DA, 0x00C5187D, 0x30C50830, "Entering in HYP mode with MMU disabled", 0x30C50830},
                      ModeCase{0x000001DA, 0x00C50878, 0x30C51835, "Entering in HYP mode with MMU enabled", 0x30C51835},
                      ModeCase{0x0000001F, 0x00C5187D, 0, "Entering in SVC mode with MMU enabled", 0x00C5187D}),
    [](const auto& info) { return "cpsr_" + hex_name(info.param.cpsr) + "_sctlr_" + hex_name(info.param.sctlr); });

TEST_F(CpuState, FailingFirmwareCallsLeaveNothingBehind) {
  fw.fail("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(check_cpu_and_record_state(), EFI_OUT_OF_RESOURCES);
  EXPECT_NE(fw.console_text().find("ERROR: allocate_pool() failed"), std::string::npos);

  fw.fail("InstallConfigurationTable", 1, EFI_INVALID_PARAMETER);
  EXPECT_EQ(check_cpu_and_record_state(), EFI_INVALID_PARAMETER);
  EXPECT_NE(fw.console_text().find("ERROR: install_configuration_table() failed"), std::string::npos);
  EXPECT_EQ(fw.live_pool_buffers(), 0u);
  EXPECT_EQ(installed(), nullptr);
  EXPECT_EQ(cpu_state_record, nullptr);
}

TEST_F(CpuState, ExitWordsAreWrittenIntoTheInstalledRecord) {
  ASSERT_EQ(check_cpu_and_record_state(), EFI_SUCCESS);
  CpuStateRecord* record = installed();
  fake_cpu.cpsr = 0x000001DA;
  fake_cpu.hsctlr = 0x30C51835;
  record_exit_cpu_state();
  EXPECT_EQ(record->exit_cpsr, 0x000001DAu);
  EXPECT_EQ(record->exit_sctlr, 0x30C51835u);
  EXPECT_EQ(record->entry_cpsr, 0x600001D3u);
  EXPECT_EQ(fw.calls_of("InstallConfigurationTable").size(), 1u);  // not installed again

  fake_cpu.cpsr = 0x600000D3;
  fake_cpu.sctlr = 0x00C50878;
  record_exit_cpu_state();
  EXPECT_EQ(record->exit_sctlr, 0x00C50878u);
}

}  // namespace
