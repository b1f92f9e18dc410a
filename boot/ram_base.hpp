// The RAM-base choice of the boot-loader road: where the kernel's destination
// (RAM base + kernel_offset) goes when the boot loader passed a device tree.
#ifndef ORVANE_BOOT_RAM_BASE_HPP
#define ORVANE_BOOT_RAM_BASE_HPP

#include <stdint.h>

extern "C" {

// Returns default_base unless boot_info is a word-aligned device tree whose memory
// nodes list usable ranges below 4 GiB and none of them contains default_base; then
// returns the lowest start of those ranges rounded up to 2 MiB.
//
// Runs before the address table is fixed up and the zeroed data is cleared: it
// keeps no writable globals, uses only the stack and reaches its constants
// relative to the program counter. It reports no failure.
uint32_t choose_ram_base(uint32_t default_base, const void* boot_info);

// The root node's cell count named by `name` ("#address-cells" or "#size-cells"):
// the first big-endian cell of the property, or 1 when the root, the property or
// a whole cell of it is missing.
uint32_t read_root_cells(const void* blob, const char* name);

}

#endif
