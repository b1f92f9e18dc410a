// The firmware road's configuration tables as the kernel finds them: the system table
// that "/chosen" names, and every entry of its configuration table, printed as
// ORVANE-EFI lines (README.md).
#ifndef ORVANE_TESTS_KERNEL_FIRMWARE_TABLES_HPP
#define ORVANE_TESTS_KERNEL_FIRMWARE_TABLES_HPP

#include <stdint.h>

namespace testkernel {

// Nothing is printed when the tree names no system table. The tree is readable and
// `tree_size` long; every other read is guarded.
void dump_firmware_tables(const uint8_t* tree, uint32_t tree_size);

}  // namespace testkernel

#endif
