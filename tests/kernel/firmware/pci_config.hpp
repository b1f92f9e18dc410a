// The PCI functions as the kernel finds them through the ECAM window that the tree's
// "pci-host-ecam-generic" node names, printed as ORVANE-PCI lines (README.md), so the
// harness can see which command registers the firmware road changed.
#ifndef ORVANE_TESTS_KERNEL_PCI_CONFIG_HPP
#define ORVANE_TESTS_KERNEL_PCI_CONFIG_HPP

#include <stdint.h>

namespace testkernel {

// Nothing is printed when the tree names no window; a window above 4 GiB is named
// but not read.
void dump_pci_functions(const uint8_t* tree, uint32_t tree_size);

}  // namespace testkernel

#endif
