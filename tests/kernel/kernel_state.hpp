// The entry state that entry.S records and hands to kernel_main.
#ifndef ORVANE_TESTS_KERNEL_STATE_HPP
#define ORVANE_TESTS_KERNEL_STATE_HPP

#include <stdint.h>

namespace testkernel {

// Field order is the order entry.S stores r4..r11.
struct EntryState {
    uint32_t pc;      // the address of the kernel's first byte, where it was entered
    uint32_t r0;
    uint32_t r1;
    uint32_t r2;
    uint32_t cpsr;
    uint32_t sctlr;   // valid with entry_has_sctlr
    uint32_t hsctlr;  // valid with entry_has_hsctlr
    uint32_t flags;
};

constexpr uint32_t entry_has_sctlr = 1;   // entered in a privileged mode
constexpr uint32_t entry_has_hsctlr = 2;  // entered in HYP mode

}  // namespace testkernel

extern "C" {
uint32_t kernel_main(const testkernel::EntryState* entry);
uint64_t probe_read32(uint32_t address);
void probe_install_vectors(int hyp_mode);
__attribute__((visibility("hidden"))) extern const uint8_t __kernel_code_end[];
}

#endif
