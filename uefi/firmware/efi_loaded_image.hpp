// EFI_LOADED_IMAGE_PROTOCOL: how the firmware loaded this image, and its load options.
#ifndef ORVANE_UEFI_EFI_LOADED_IMAGE_HPP
#define ORVANE_UEFI_EFI_LOADED_IMAGE_HPP

#include "uefi/firmware/efi_types.hpp"

// Describes the running image as the firmware's loader recorded it, laid out so that the stub can
// read the firmware's own record in place. The two forward declarations suffice because the record
// holds mere pointers to those types.
struct EfiSystemTable;
struct EfiDevicePathProtocol;

constexpr EfiGuid EFI_LOADED_IMAGE_PROTOCOL_GUID = {
    0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

struct EfiLoadedImageProtocol {
  uint32_t Revision;
  EfiHandle ParentHandle;
  EfiSystemTable* SystemTable;
  // The device the image came from; a file system interface for that volume is looked up on this
  // handle.
  EfiHandle DeviceHandle;
  EfiDevicePathProtocol* FilePath;
  void* Reserved;
  // In bytes, not in characters.
  uint32_t LoadOptionsSize;
  void* LoadOptions;
  void* ImageBase;
  uint64_t ImageSize;
  EfiMemoryType ImageCodeType;
  EfiMemoryType ImageDataType;
  EfiUnusedService Unload;
};

#if defined(__arm__)
static_assert(offsetof(EfiLoadedImageProtocol, DeviceHandle) == 12, "EFI_LOADED_IMAGE_PROTOCOL layout");
static_assert(offsetof(EfiLoadedImageProtocol, LoadOptionsSize) == 24, "EFI_LOADED_IMAGE_PROTOCOL layout");
static_assert(offsetof(EfiLoadedImageProtocol, LoadOptions) == 28, "EFI_LOADED_IMAGE_PROTOCOL layout");
// ImageBase ends at byte 36; the 64-bit size needs 8-byte alignment, hence 4 bytes of padding.
static_assert(offsetof(EfiLoadedImageProtocol, ImageSize) == 40, "EFI_LOADED_IMAGE_PROTOCOL layout");
static_assert(offsetof(EfiLoadedImageProtocol, Unload) == 56, "EFI_LOADED_IMAGE_PROTOCOL layout");
static_assert(sizeof(EfiLoadedImageProtocol) == 64, "EFI_LOADED_IMAGE_PROTOCOL layout");
#endif

#endif
