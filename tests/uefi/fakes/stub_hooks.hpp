// What the host tests put in place of the image's own pieces: the processor registers,
// the device-tree library's guard, the join into the boot road and the kernel's sizes.
#ifndef ORVANE_TESTS_UEFI_STUB_HOOKS_HPP
#define ORVANE_TESTS_UEFI_STUB_HOOKS_HPP

#include <cstdint>

struct FakeCpu {
  uint32_t cpsr = 0x600001D3;  // SVC, IRQ and FIQ masked
  uint32_t sctlr = 0x00C5187D;  // MMU on
  uint32_t hsctlr = 0x30C50830;
  uint32_t id_mmfr0 = 0x10201105;  // VMSA field 5: LPAE
  int hsctlr_reads = 0;
};
extern FakeCpu fake_cpu;

extern int fdt_guard_attach_calls;
extern int fdt_guard_detach_calls;
bool fdt_guard_is_attached();

// Thrown by the fake join in place of never returning.
struct JoinCalled {
  uint32_t destination;
  const void* tree;
  uint32_t tree_size;
  bool guard_attached;
};

// The kernel's unpacked size and the zeroed data of its "KLSZ" record.
void set_fake_kernel_sizes(uint32_t unpacked_bytes, uint32_t zeroed_bytes);
void remove_fake_size_record();

// Puts the stub's flags, the processor and the kernel sizes back to their initial values.
void reset_stub_options();

#endif
