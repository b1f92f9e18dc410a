// Whether the firmware enforces UEFI Secure Boot, read from its variables.
#ifndef ORVANE_UEFI_SECURE_BOOT_HPP
#define ORVANE_UEFI_SECURE_BOOT_HPP

#include "uefi/stub.hpp"

#pragma GCC visibility push(hidden)

enum SecureBootState : int32_t {
  secure_boot_unknown = 1,
  secure_boot_disabled = 2,
  secure_boot_enabled = 3,
};

// Allocates nothing; reads the variables afresh on every call.
SecureBootState query_secure_boot_state();

#pragma GCC visibility pop

#endif
