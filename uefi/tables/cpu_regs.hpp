// The processor registers the stub reads. On the processor they are read directly;
// a host build gets them from its test harness.
#ifndef ORVANE_UEFI_CPU_REGS_HPP
#define ORVANE_UEFI_CPU_REGS_HPP

#include <stdint.h>

#if defined(__arm__)

#include "boot/sysreg.h"

inline uint32_t cpu_read_cpsr() {
  uint32_t value;
  __asm__ volatile("mrs %0, cpsr" : "=r"(value));
  return value;
}
inline uint32_t cpu_read_sctlr() { return sysreg_read(SCTLR); }
// Only in HYP mode: the register is not accessible below it.
inline uint32_t cpu_read_hsctlr() { return sysreg_read(HSCTLR); }
inline uint32_t cpu_read_id_mmfr0() { return sysreg_read(ID_MMFR0); }

#else

#pragma GCC visibility push(hidden)
uint32_t cpu_read_cpsr();
uint32_t cpu_read_sctlr();
uint32_t cpu_read_hsctlr();
uint32_t cpu_read_id_mmfr0();
#pragma GCC visibility pop

#define PSR_MODE_MASK 0x1F
#define PSR_MODE_HYP 0x1A
#define SCTLR_M (1 << 0)

#endif

#endif
