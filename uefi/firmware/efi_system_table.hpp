// EFI_SYSTEM_TABLE and its configuration table, through which every firmware call goes.
#ifndef ORVANE_UEFI_EFI_SYSTEM_TABLE_HPP
#define ORVANE_UEFI_EFI_SYSTEM_TABLE_HPP

#include "uefi/firmware/efi_boot_services.hpp"
#include "uefi/firmware/efi_console_protocols.hpp"
#include "uefi/firmware/efi_runtime_services.hpp"
#include "uefi/firmware/efi_types.hpp"

// "IBI SYST" read as a little-endian 64-bit number.
constexpr uint64_t EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ull;

// One entry of an unsorted array: a table is found by comparing VendorGuid entry by entry, and
// VendorTable then points to data whose format that GUID defines.
struct EfiConfigurationTable {
  EfiGuid VendorGuid;
  void* VendorTable;
};

struct EfiSystemTable {
  EfiTableHeader Hdr;
  char16_t* FirmwareVendor;
  uint32_t FirmwareRevision;
  EfiHandle ConsoleInHandle;
  EfiSimpleTextInputProtocol* ConIn;
  EfiHandle ConsoleOutHandle;
  EfiSimpleTextOutputProtocol* ConOut;
  EfiHandle StandardErrorHandle;
  EfiSimpleTextOutputProtocol* StdErr;
  EfiRuntimeServices* RuntimeServices;
  // Usable only until ExitBootServices succeeds; RuntimeServices stays valid beyond that.
  EfiBootServices* BootServices;
  // Installing or removing a configuration table can change both the count and the array's
  // address, so read the two fields together and afresh after such a call.
  EfiUintn NumberOfTableEntries;
  EfiConfigurationTable* ConfigurationTable;
};

#if defined(__arm__)
static_assert(sizeof(EfiConfigurationTable) == 20, "EFI_CONFIGURATION_TABLE layout");
// The 24-byte header, the vendor pointer, the 32-bit revision and the input handle come first: 24
// + 4 + 4 + 4 = 36.
static_assert(offsetof(EfiSystemTable, ConIn) == 36, "EFI_SYSTEM_TABLE layout");
static_assert(offsetof(EfiSystemTable, ConOut) == 44, "EFI_SYSTEM_TABLE layout");
static_assert(offsetof(EfiSystemTable, RuntimeServices) == 56, "EFI_SYSTEM_TABLE layout");
static_assert(offsetof(EfiSystemTable, BootServices) == 60, "EFI_SYSTEM_TABLE layout");
static_assert(offsetof(EfiSystemTable, NumberOfTableEntries) == 64, "EFI_SYSTEM_TABLE layout");
static_assert(offsetof(EfiSystemTable, ConfigurationTable) == 68, "EFI_SYSTEM_TABLE layout");
static_assert(sizeof(EfiSystemTable) == 72, "EFI_SYSTEM_TABLE layout");
#endif

#endif
