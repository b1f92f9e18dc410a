// UEFI variables that the stub reads through GetVariable: their vendor GUIDs and
// attribute bits.
#ifndef ORVANE_UEFI_EFI_VARIABLES_HPP
#define ORVANE_UEFI_EFI_VARIABLES_HPP

#include "uefi/firmware/efi_types.hpp"

constexpr EfiGuid EFI_GLOBAL_VARIABLE = {
    0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

// The shim's vendor GUID, under which "MokSBStateRT" lives.
constexpr EfiGuid mok_state_vendor_guid = {
    0x605DAB50, 0xE046, 0x4300, {0xAB, 0xB6, 0x3D, 0xD8, 0x10, 0xDD, 0x8B, 0x23}};

constexpr uint32_t EFI_VARIABLE_NON_VOLATILE = 0x1;

#endif
