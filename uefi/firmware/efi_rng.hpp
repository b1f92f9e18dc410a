// EFI_RNG_PROTOCOL: random bytes from the firmware.
#ifndef ORVANE_UEFI_EFI_RNG_HPP
#define ORVANE_UEFI_EFI_RNG_HPP

#include "uefi/firmware/efi_types.hpp"

constexpr EfiGuid EFI_RNG_PROTOCOL_GUID = {
    0x3152BCA5, 0xEADE, 0x433D, {0x86, 0x2E, 0xC0, 0x1C, 0xDC, 0x29, 0x1F, 0x44}};

// Unconditioned bytes straight from the entropy source.
constexpr EfiGuid EFI_RNG_ALGORITHM_RAW = {
    0xE43176D7, 0xB6E8, 0x4827, {0xB7, 0x84, 0x7F, 0xFD, 0xC4, 0xB6, 0x85, 0x61}};

struct EfiRngProtocol {
  EfiUnusedService GetInfo;
  // A null algorithm asks for the firmware's default one.
  EfiStatus (*GetRNG)(EfiRngProtocol* This, const EfiGuid* RNGAlgorithm, EfiUintn RNGValueLength,
                      uint8_t* RNGValue);
};

#if defined(__arm__)
static_assert(offsetof(EfiRngProtocol, GetRNG) == 4, "EFI_RNG_PROTOCOL layout");
static_assert(sizeof(EfiRngProtocol) == 8, "EFI_RNG_PROTOCOL layout");
#endif

#endif
