// The processor state at entry and at exit, recorded for the kernel, and the refusal
// of a processor without the Large Physical Address Extension.
#ifndef ORVANE_UEFI_CPU_STATE_HPP
#define ORVANE_UEFI_CPU_STATE_HPP

#include "uefi/stub.hpp"

#pragma GCC visibility push(hidden)

// The configuration table handed to the kernel; the system control register is the
// HYP one when the state was taken in HYP mode.
struct CpuStateRecord {
  uint32_t entry_cpsr;
  uint32_t entry_sctlr;
  uint32_t exit_cpsr;
  uint32_t exit_sctlr;
};
static_assert(sizeof(CpuStateRecord) == 16, "four words for the kernel");

extern CpuStateRecord* cpu_state_record;

// 0, or a status after its own message and its own cleanup.
EfiStatus check_cpu_and_record_state();
// Fills the exit words; called once, right before the join.
void record_exit_cpu_state();

#pragma GCC visibility pop

#endif
