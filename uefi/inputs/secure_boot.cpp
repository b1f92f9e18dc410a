// The secure-boot state from "SecureBoot", "SetupMode" and the shim's "MokSBStateRT".
#include "uefi/inputs/secure_boot.hpp"

#include "uefi/console.hpp"
#include "uefi/firmware/efi_variables.hpp"

namespace {

// A one-byte variable; a longer one is refused by the firmware like a failed read. Only
// a success that reports exactly one byte has said what the byte is.
EfiStatus read_byte_variable(const char16_t* name, const EfiGuid& vendor, uint32_t* attributes, uint8_t* value,
                             bool* one_byte) {
  EfiUintn data_size = 1;
  EfiStatus status = runtime_services()->GetVariable(name, &vendor, attributes, &data_size, value);
  *one_byte = status == EFI_SUCCESS && data_size == 1;
  return status;
}

}  // namespace

SecureBootState query_secure_boot_state() {
  // Every broken answer below may only count toward "enabled": a success that gives no
  // single byte does not say that secure boot is off.
  uint8_t secure_boot = 1;
  bool one_byte;
  EfiStatus status = read_byte_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, nullptr, &secure_boot, &one_byte);
  if (status == EFI_NOT_FOUND) return secure_boot_disabled;
  if (status != EFI_SUCCESS) {
    console_printf(CONSOLE_ERROR "Could not determine UEFI Secure Boot status.\n");
    return secure_boot_unknown;
  }
  if (!one_byte) secure_boot = 1;

  // Read even when secure boot is off; a failed read counts as not in setup mode,
  // whatever the firmware left in the byte.
  uint8_t setup_mode = 0;
  read_byte_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, nullptr, &setup_mode, &one_byte);
  if (secure_boot == 0 || (one_byte && setup_mode == 1)) return secure_boot_disabled;

  // The shim's switch counts only as a volatile variable holding exactly 1; attributes
  // that the firmware never writes read as non-volatile.
  uint32_t attributes = EFI_VARIABLE_NON_VOLATILE;
  uint8_t mok_state = 0;
  read_byte_variable(u"MokSBStateRT", mok_state_vendor_guid, &attributes, &mok_state, &one_byte);
  if (one_byte && !(attributes & EFI_VARIABLE_NON_VOLATILE) && mok_state == 1) return secure_boot_disabled;

  console_printf(CONSOLE_INFO "UEFI Secure Boot is enabled.\n");
  return secure_boot_enabled;
}
