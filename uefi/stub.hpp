// The UEFI stub's shared state and records: the system table every firmware call goes
// through, the option flags that steer the road, and the memory-map request.
#ifndef ORVANE_UEFI_STUB_HPP
#define ORVANE_UEFI_STUB_HPP

#include "uefi/efi_config_tables.hpp"
#include "uefi/efi_loaded_image.hpp"
#include "uefi/efi_system_table.hpp"
#include "uefi/efi_types.hpp"

// The road runs before the image's address table is fixed up: everything it shares
// must be reached relative to the program counter, never through that table.
#pragma GCC visibility push(hidden)

// Set by the entry as its first act; never changed afterwards.
extern EfiSystemTable* system_table_ref;

inline EfiBootServices* boot_services() { return system_table_ref->BootServices; }
inline EfiRuntimeServices* runtime_services() { return system_table_ref->RuntimeServices; }

// Option flags, set by the boot-option parser (opt_novamap also by the entry when the
// firmware offers no SetVirtualAddressMap).
extern int32_t console_level;
extern uint8_t opt_noinitrd;
extern uint8_t opt_novamap;
extern uint8_t opt_disable_early_pci_dma;
extern uint8_t unused_option_flag;
// From the firmware's properties table: map the runtime regions one to one.
extern uint8_t runtime_map_one_to_one;

// Where fetch_memory_map puts its results. The caller owns the variables; the
// version and the key may be left out (null).
struct MemoryMapRequest {
  EfiMemoryDescriptor** memory_map;  // receives the pool buffer holding the map
  EfiUintn* memory_map_size;         // bytes the map uses
  EfiUintn* descriptor_size;         // the firmware's stride between descriptors
  uint32_t* descriptor_version;
  EfiUintn* map_key;
  EfiUintn* buffer_size;             // bytes allocated for the buffer
};

// The PE entry point. Returns only when the road fails; on success it ends in the
// boot road's join and never returns.
extern "C" EfiStatus uefi_image_entry(EfiHandle image, EfiSystemTable* system_table);

#pragma GCC visibility pop

#endif
