// The contracts at the two ends of the boot road: the kernel entry and the join
// through which the firmware road enters it.
#ifndef ORVANE_BOOT_HANDOFF_HPP
#define ORVANE_BOOT_HANDOFF_HPP

#include <stdint.h>

// Where the kernel runs above the RAM base (or above the firmware road's kernel base).
constexpr uint32_t kernel_offset = 0x8000;
// The machine number handed to the kernel on the firmware road.
constexpr uint32_t firmware_machine_number = 0xFFFFFFFF;

extern "C" {

// Called once by the firmware road after it has left the boot services:
// destination = the kernel's image address (2 MiB-aligned base + 0x8000), tree = the
// hand-off device tree, tree_size = its total size. The caller owns the 16 KiB below
// the destination, the kernel's range and the arena above the boot stack.
// The kernel is entered with r0 = 0, r1 = 0xFFFFFFFF, r2 = tree. Never returns.
[[noreturn]] void uefi_join_boot(uint32_t destination, const void* tree, uint32_t tree_size);

// The device-tree library checks its stack guard through an address-table slot. Code
// that calls it before the boot road's one fix-up of that table (the firmware road,
// the RAM-base choice) attaches the slot to the guard's run address first and
// detaches it (puts the link address back) before the fix-up.
void fdt_guard_attach(void);
void fdt_guard_detach(void);

}

#endif
