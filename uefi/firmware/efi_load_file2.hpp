// EFI_LOAD_FILE2_PROTOCOL: a firmware component hands over a file (here the initial
// RAM disk) that it offers on a device path.
#ifndef ORVANE_UEFI_EFI_LOAD_FILE2_HPP
#define ORVANE_UEFI_EFI_LOAD_FILE2_HPP

#include "uefi/firmware/efi_device_path.hpp"
#include "uefi/firmware/efi_types.hpp"

constexpr EfiGuid EFI_LOAD_FILE2_PROTOCOL_GUID = {
    0x4006C0C1, 0xFCB3, 0x403E, {0x99, 0x6D, 0x4A, 0x6C, 0x87, 0x24, 0xE0, 0x6D}};

struct EfiLoadFile2Protocol {
  // BootPolicy is a BOOLEAN; it must be FALSE for this protocol.
  EfiStatus (*LoadFile)(EfiLoadFile2Protocol* This, EfiDevicePathProtocol* FilePath, uint8_t BootPolicy,
                        EfiUintn* BufferSize, void* Buffer);
};

#if defined(__arm__)
static_assert(sizeof(EfiLoadFile2Protocol) == 4, "EFI_LOAD_FILE2_PROTOCOL layout");
#endif

#endif
