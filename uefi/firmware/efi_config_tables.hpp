// Configuration tables that the stub reads from the firmware or installs for the kernel.
#ifndef ORVANE_UEFI_EFI_CONFIG_TABLES_HPP
#define ORVANE_UEFI_EFI_CONFIG_TABLES_HPP

#include "uefi/firmware/efi_types.hpp"

// The firmware's device tree.
constexpr EfiGuid EFI_DTB_TABLE_GUID = {
    0xB1B621D5, 0xF19C, 0x41A5, {0x83, 0x0B, 0xD9, 0x15, 0x2C, 0x69, 0xAA, 0xE0}};

constexpr EfiGuid EFI_PROPERTIES_TABLE_GUID = {
    0x880AACA3, 0x4ADC, 0x4A04, {0x90, 0x79, 0xB7, 0x47, 0x34, 0x08, 0x25, 0xE5}};

constexpr EfiGuid EFI_RT_PROPERTIES_TABLE_GUID = {
    0xEB66918A, 0x7EEF, 0x402A, {0x84, 0x2E, 0x93, 0x1D, 0x21, 0xC3, 0x8A, 0xE9}};

// The processor state at entry and at exit, for the kernel.
constexpr EfiGuid cpu_state_table_guid = {
    0xEF79E4AA, 0x3C3D, 0x4989, {0xB9, 0x02, 0x07, 0xA9, 0x43, 0xE5, 0x50, 0xD2}};

// A memory-reservation record that the kernel fills later.
constexpr EfiGuid memreserve_table_guid = {
    0x888EB0C6, 0x8EDE, 0x4FF5, {0xA8, 0xF0, 0x9A, 0xEE, 0x5C, 0xB9, 0x77, 0xC2}};

// The framebuffer record (FramebufferRecord) for the kernel.
constexpr EfiGuid framebuffer_table_guid = {
    0xE03FC20A, 0x85DC, 0x406E, {0xB9, 0x0E, 0x4A, 0xB5, 0x02, 0x37, 0x1D, 0x95}};

constexpr uint64_t EFI_PROPERTIES_RUNTIME_MEMORY_PROTECTION_NON_EXECUTABLE_PE_DATA = 0x1;

struct EfiPropertiesTable {
  uint32_t Version;
  uint32_t Length;
  uint64_t MemoryProtectionAttribute;
};

constexpr uint32_t EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP = 0x80;
constexpr uint32_t EFI_RT_SUPPORTED_ALL = 0x3FFF;

struct EfiRtPropertiesTable {
  uint16_t Version;
  uint16_t Length;
  uint32_t RuntimeServicesSupported;
};

#if defined(__arm__)
static_assert(offsetof(EfiPropertiesTable, MemoryProtectionAttribute) == 8, "EFI_PROPERTIES_TABLE layout");
static_assert(offsetof(EfiRtPropertiesTable, RuntimeServicesSupported) == 4, "EFI_RT_PROPERTIES_TABLE layout");
#endif

#endif
