// EFI_PCI_IO_PROTOCOL: one PCI function as the firmware's driver stack sees it.
#ifndef ORVANE_UEFI_EFI_PCI_IO_HPP
#define ORVANE_UEFI_EFI_PCI_IO_HPP

#include "uefi/firmware/efi_types.hpp"

// Lets the stub find PCI functions by this GUID, read and write their configuration space, and
// learn their bus location. The class constants are compared with the 16-bit word at
// pci_class_word_offset, and the command constants name a bit to change in the command word. Slots
// that the stub does not call stay as plain pointers, which keeps the called ones at their
// offsets.
constexpr EfiGuid EFI_PCI_IO_PROTOCOL_GUID = {
    0x4CF5B200, 0x68B8, 0x4CA5, {0x9E, 0xEC, 0xB2, 0x3E, 0x3F, 0x50, 0x02, 0x9A}};

// The unit of an access: Count is a number of such units, not of bytes, so Uint16 with Count 1
// moves two bytes.
enum EfiPciIoWidth : uint32_t {
  EfiPciIoWidthUint8 = 0,
  EfiPciIoWidthUint16 = 1,
  EfiPciIoWidthUint32 = 2,
};

struct EfiPciIoProtocol;

using EfiPciIoConfigAccess = EfiStatus (*)(EfiPciIoProtocol* This, EfiPciIoWidth Width, uint32_t Offset,
                                           EfiUintn Count, void* Buffer);

struct EfiPciIoConfigAccessPair {
  EfiPciIoConfigAccess Read;
  EfiPciIoConfigAccess Write;
};

// Memory and I/O accesses are pairs of Read and Write as well.
struct EfiPciIoAccessPair {
  EfiUnusedService Read;
  EfiUnusedService Write;
};

struct EfiPciIoProtocol {
  EfiUnusedService PollMem;
  EfiUnusedService PollIo;
  EfiPciIoAccessPair Mem;
  EfiPciIoAccessPair Io;
  EfiPciIoConfigAccessPair Pci;
  EfiUnusedService CopyMem;
  EfiUnusedService Map;
  EfiUnusedService Unmap;
  EfiUnusedService AllocateBuffer;
  EfiUnusedService FreeBuffer;
  EfiUnusedService Flush;
  EfiStatus (*GetLocation)(EfiPciIoProtocol* This, EfiUintn* SegmentNumber, EfiUintn* BusNumber,
                           EfiUintn* DeviceNumber, EfiUintn* FunctionNumber);
  EfiUnusedService Attributes;
  EfiUnusedService GetBarAttributes;
  EfiUnusedService SetBarAttributes;
  uint64_t RomSize;
  void* RomImage;
};

// Configuration-space words of every PCI function.
constexpr uint32_t pci_command_offset = 0x04;
// A single bit of the command word; changing it takes a read and a write back, so that the other
// bits survive.
constexpr uint16_t pci_command_bus_master = 0x0004;
constexpr uint32_t pci_class_word_offset = 0x0A;  // sub-class low, base class high
// Base class 0x03 in the high byte, sub-class 0x00 in the low one, as one little-endian 16-bit
// read returns them.
constexpr uint16_t pci_class_display_vga = 0x0300;
constexpr uint16_t pci_class_display_other = 0x0380;
constexpr uint16_t pci_class_bridge_pci = 0x0604;

#if defined(__arm__)
static_assert(offsetof(EfiPciIoProtocol, Pci) == 24, "EFI_PCI_IO_PROTOCOL layout");
static_assert(offsetof(EfiPciIoProtocol, GetLocation) == 56, "EFI_PCI_IO_PROTOCOL layout");
// Eighteen 4-byte slots come first: 18 * 4 = 72, already aligned for the 64-bit size.
static_assert(offsetof(EfiPciIoProtocol, RomSize) == 72, "EFI_PCI_IO_PROTOCOL layout");
static_assert(sizeof(EfiPciIoProtocol) == 88, "EFI_PCI_IO_PROTOCOL layout");
#endif

#endif
