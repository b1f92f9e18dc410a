// The hand-off device tree: built from the chosen source, its "/chosen" node kept true
// to the final memory map, and the exit from the boot services.
#ifndef ORVANE_UEFI_HANDOFF_TREE_HPP
#define ORVANE_UEFI_HANDOFF_TREE_HPP

#include "uefi/stub.hpp"

#pragma GCC visibility push(hidden)

constexpr EfiUintn handoff_tree_bytes = 0x200000;

// What the final-memory-map callback works with.
struct ExitCallbackContext {
  EfiMemoryDescriptor* virtual_map;
  int32_t* virtual_map_count;
  void* handoff_tree;
  EfiUintn virtual_map_bytes;  // room in virtual_map, which build_virtual_map never exceeds
};

// The firmware's device tree and its total size, or null (size untouched) when there
// is none or its header fails the checks.
void* firmware_fdt_lookup(EfiUintn* size);

// Builds the hand-off tree into a new 2 MiB block (*tree_address), leaves the boot
// services and deals with the runtime virtual map. On failure the block is released
// and *tree_address must not be used.
EfiStatus rebuild_fdt_and_leave_firmware(EfiHandle image, EfiUintn* tree_address, uint64_t initrd_address,
                                         uint64_t initrd_size, const char* command_line, EfiUintn source_tree,
                                         EfiUintn source_size);

// Writes the final map into "/chosen" in place and builds the virtual map.
EfiStatus on_final_memory_map(const MemoryMapRequest* request, void* context);

#pragma GCC visibility pop

#endif
