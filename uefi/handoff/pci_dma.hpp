// The early PCI DMA shut-off, on request, right before the exit from boot services.
#ifndef ORVANE_UEFI_PCI_DMA_HPP
#define ORVANE_UEFI_PCI_DMA_HPP

#include "uefi/stub.hpp"

#pragma GCC visibility push(hidden)

// Disconnects the drivers of every PCI device off bus 0 except two display classes,
// VGA-compatible (0x0300) and other (0x0380); XGA and 3D controllers are disconnected
// like any other device. Then switches bus mastering off on every PCI-to-PCI bridge.
// Reports its problems and always returns.
void quiesce_pci_dma();

#pragma GCC visibility pop

#endif
