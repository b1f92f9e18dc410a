// The secure-boot state from "SecureBoot", "SetupMode" and the shim's "MokSBStateRT".
#include "uefi/inputs/secure_boot.hpp"

#include "uefi/console.hpp"
#include "uefi/firmware/efi_variables.hpp"

namespace {

// A one-byte variable; a longer one is refused by the firmware like a failed read.
EfiStatus read_byte_variable(const char16_t* name, const EfiGuid& vendor, uint32_t* attributes, uint8_t* value) {
  EfiUintn data_size = 1;
  return runtime_services()->GetVariable(name, &vendor, attributes, &data_size, value);
}

}  // namespace

SecureBootState query_secure_boot_state() {
  // A firmware answering success with no byte must not leave the decision to whatever
  // the stack held: no byte does not say that secure boot is off.
  uint8_t secure_boot = 1;
  EfiStatus status = read_byte_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, nullptr, &secure_boot);
  if (status == EFI_NOT_FOUND) return secure_boot_disabled;
  if (status != EFI_SUCCESS) {
    console_printf(CONSOLE_ERROR "Could not determine UEFI Secure Boot status.\n");
    return secure_boot_unknown;
  }

  // Read even when secure boot is off; a failed read counts as not in setup mode.
  uint8_t setup_mode = 0;
  read_byte_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, nullptr, &setup_mode);
  if (secure_boot == 0 || setup_mode == 1) return secure_boot_disabled;

  // The shim's switch counts only as a volatile variable holding exactly 1.
  uint32_t attributes = 0;
  uint8_t mok_state = 0;
  status = read_byte_variable(u"MokSBStateRT", mok_state_vendor_guid, &attributes, &mok_state);
  if (status == EFI_SUCCESS && !(attributes & EFI_VARIABLE_NON_VOLATILE) && mok_state == 1)
    return secure_boot_disabled;

  console_printf(CONSOLE_INFO "UEFI Secure Boot is enabled.\n");
  return secure_boot_enabled;
}
