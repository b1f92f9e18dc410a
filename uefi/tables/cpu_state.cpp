// Records the processor state in a configuration table and checks for LPAE.
#include "uefi/tables/cpu_state.hpp"

#include "uefi/console.hpp"
#include "uefi/tables/cpu_regs.hpp"

CpuStateRecord* cpu_state_record;

namespace {

bool in_hyp_mode(uint32_t cpsr) { return (cpsr & PSR_MODE_MASK) == PSR_MODE_HYP; }

uint32_t read_system_control(uint32_t cpsr) { return in_hyp_mode(cpsr) ? cpu_read_hsctlr() : cpu_read_sctlr(); }

// The VMSA field of ID_MMFR0 is a signed 4-bit number; 5 and above mean LPAE.
bool processor_has_lpae() {
  int32_t vmsa = static_cast<int32_t>(cpu_read_id_mmfr0() & 0xF);
  if (vmsa & 0x8) vmsa -= 16;
  return vmsa >= 5;
}

}  // namespace

EfiStatus check_cpu_and_record_state() {
  uint32_t cpsr = cpu_read_cpsr();
  uint32_t sctlr = read_system_control(cpsr);
  console_printf(CONSOLE_INFO "Entering in %s mode with MMU %sabled\n", in_hyp_mode(cpsr) ? "HYP" : "SVC",
                 (sctlr & SCTLR_M) ? "en" : "dis");

  EfiBootServices* bs = boot_services();
  void* memory;
  EfiStatus status = bs->AllocatePool(EfiLoaderData, sizeof(CpuStateRecord), &memory);
  if (status != EFI_SUCCESS) {
    console_printf(CONSOLE_ERROR "allocate_pool() failed\n");
    return status;
  }
  CpuStateRecord* record = static_cast<CpuStateRecord*>(memory);
  record->entry_cpsr = cpsr;
  record->entry_sctlr = sctlr;

  status = bs->InstallConfigurationTable(&cpu_state_table_guid, record);
  if (status != EFI_SUCCESS) {
    console_printf(CONSOLE_ERROR "install_configuration_table() failed\n");
    bs->FreePool(record);
    return status;
  }

  if (!processor_has_lpae()) {
    console_printf(CONSOLE_ERROR "This LPAE kernel is not supported by your CPU\n");
    bs->InstallConfigurationTable(&cpu_state_table_guid, nullptr);
    bs->FreePool(record);
    return EFI_UNSUPPORTED;
  }
  cpu_state_record = record;
  return EFI_SUCCESS;
}

void record_exit_cpu_state() {
  if (cpu_state_record == nullptr) return;
  uint32_t cpsr = cpu_read_cpsr();
  cpu_state_record->exit_cpsr = cpsr;
  cpu_state_record->exit_sctlr = read_system_control(cpsr);
}
