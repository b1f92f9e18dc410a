// What the kernel needs to dump the firmware's configuration tables: pointers that the
// firmware converted to virtual addresses (when the stub installed a virtual map) are
// taken back to physical ones through the final memory map, and each table gets a
// dump length. Plain functions over bytes, so the host tests can feed them made-up
// maps and tables.
#ifndef ORVANE_TESTS_KERNEL_CONFIG_TABLES_HPP
#define ORVANE_TESTS_KERNEL_CONFIG_TABLES_HPP

#include <stdint.h>

namespace testkernel {

// The 32-bit layout of EFI_SYSTEM_TABLE and of one configuration-table entry.
constexpr uint32_t system_table_entries_offset = 64;
constexpr uint32_t system_table_tables_offset = 68;
constexpr uint32_t system_table_bytes = 72;
constexpr uint32_t config_entry_bytes = 20;  // VendorGuid, then VendorTable
constexpr uint32_t config_entry_table_offset = 16;
// "IBI SYST" as the two little-endian words of the signature.
constexpr uint32_t system_table_signature_low = 0x20494249;
constexpr uint32_t system_table_signature_high = 0x54535953;

// More entries than any firmware installs: a count above it is not believed.
constexpr uint32_t largest_table_count = 256;
// Bytes dumped of a table the kernel knows nothing about.
constexpr uint32_t default_table_dump = 64;
// No table is dumped beyond this.
constexpr uint32_t largest_table_dump = 256 * 1024;

// The physical address behind `address`: when a runtime descriptor of the map has a
// virtual range (VirtualStart neither 0 nor PhysicalStart) holding it, the matching
// physical address; otherwise `address` itself. The map's descriptors are
// `desc_size` apart (at least 40 bytes, else the map is not used).
uint32_t physical_address(uint32_t address, const uint8_t* map, uint32_t map_size, uint32_t desc_size);

// How many bytes of a table to dump, from its GUID (16 bytes as stored) and, for the
// records that start with their own length, that first word (`first_word_readable`
// false: it could not be read). See README.md for the rule.
uint32_t table_dump_bytes(const uint8_t* guid, bool first_word_readable, uint32_t first_word);

// The GUID in its registry form, lowercase, 36 characters and a NUL.
void format_guid(const uint8_t* guid, char* text);

}  // namespace testkernel

#endif
