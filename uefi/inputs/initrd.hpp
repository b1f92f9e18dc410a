// The initial RAM disk, from whichever firmware component offers LoadFile2 on the
// vendor media path of ORVANE_EFI_INITRD_MEDIA_GUID.
#ifndef ORVANE_UEFI_INITRD_HPP
#define ORVANE_UEFI_INITRD_HPP

#include "uefi/firmware/efi_device_path.hpp"
#include "uefi/stub.hpp"

#pragma GCC visibility push(hidden)

// 5568E427-68FC-4F3D-AC74-CA555231CC68
constexpr EfiGuid ORVANE_EFI_INITRD_MEDIA_GUID = {
    0x5568E427, 0x68FC, 0x4F3D, {0xAC, 0x74, 0xCA, 0x55, 0x52, 0x31, 0xCC, 0x68}};

// The vendor media node and the end node.
struct InitrdMediaDevicePath {
  EfiVendorMediaDevicePath vendor;
  EfiDevicePathProtocol end;
};
static_assert(sizeof(InitrdMediaDevicePath) == 24, "two nodes, 24 bytes");
extern const InitrdMediaDevicePath initrd_media_device_path;

// The RAM disk lies at or below the image address rounded down to 4 MiB plus 512 MiB;
// clamped to the top of the 32-bit space rather than wrapping below the image.
EfiUintn initrd_highest_address(EfiUintn image_address);

// address and size get the RAM disk's block and the bytes the provider loaded (0 and 0
// when no provider exists); block_bytes the bytes the block was obtained for, which
// its release must use, since the loaded size may be smaller. On failure all three
// stay untouched and nothing is held. The image and the soft limit are not read.
EfiStatus load_initrd_media(const EfiLoadedImageProtocol* image, EfiUintn* address, EfiUintn* size,
                            EfiUintn soft_limit, EfiUintn highest, EfiUintn* block_bytes);

#pragma GCC visibility pop

#endif
