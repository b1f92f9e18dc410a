// EFI_DEVICE_PATH_PROTOCOL: a device path is a run of nodes, each starting with this
// header, ended by an end-of-path node.
#ifndef ORVANE_UEFI_EFI_DEVICE_PATH_HPP
#define ORVANE_UEFI_EFI_DEVICE_PATH_HPP

#include "uefi/firmware/efi_types.hpp"

struct EfiDevicePathProtocol {
  uint8_t Type;
  uint8_t SubType;
  uint8_t Length[2];  // of the whole node, little endian, unaligned
};

constexpr uint8_t MEDIA_DEVICE_PATH = 0x04;
constexpr uint8_t MEDIA_VENDOR_DP = 0x03;
constexpr uint8_t END_DEVICE_PATH_TYPE = 0x7F;
constexpr uint8_t END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;

// A vendor-defined media node: the header and the vendor's GUID.
struct EfiVendorMediaDevicePath {
  EfiDevicePathProtocol Header;
  EfiGuid Guid;
};

static_assert(sizeof(EfiDevicePathProtocol) == 4, "EFI_DEVICE_PATH_PROTOCOL layout");
static_assert(alignof(EfiDevicePathProtocol) == 1, "device-path nodes are byte aligned");
static_assert(offsetof(EfiVendorMediaDevicePath, Guid) == 4, "VENDOR_DEVICE_PATH layout");
static_assert(sizeof(EfiVendorMediaDevicePath) == 20, "VENDOR_DEVICE_PATH layout");

#endif
