// Leaving the boot services with the final memory map, and the runtime virtual map.
#ifndef ORVANE_UEFI_EXIT_HPP
#define ORVANE_UEFI_EXIT_HPP

#include "uefi/stub.hpp"

#pragma GCC visibility push(hidden)

// Runs after every final memory-map read, before ExitBootServices. It must allocate
// nothing and call no firmware service, or the map key would no longer hold.
using FinalMemoryMapCallback = EfiStatus (*)(const MemoryMapRequest* request, void* context);

// Reads the final map into a new pool buffer (*request->memory_map), runs the callback
// and ends the boot services; a stale map key is read again once, into the same buffer.
EfiStatus leave_boot_services(EfiHandle image, const MemoryMapRequest* request, void* context,
                              FinalMemoryMapCallback callback);

// The virtual address at which the runtime regions are mapped.
constexpr uint64_t runtime_va_base = 0x20000000;

// Gives every runtime descriptor of the map its virtual address and copies them to
// output, which holds output_bytes. Fails with EFI_BUFFER_TOO_SMALL, output partly
// written, when they do not all fit.
EfiStatus build_virtual_map(EfiMemoryDescriptor* map, EfiUintn map_bytes, EfiUintn descriptor_size,
                            EfiMemoryDescriptor* output, EfiUintn output_bytes, int32_t* count);

// After the exit: SetVirtualAddressMap unless no virtual map is wanted or offered; on
// its failure the final map's runtime descriptors get VirtualStart 0.
void install_virtual_map(EfiMemoryDescriptor* final_map, EfiUintn final_map_bytes, EfiUintn descriptor_size,
                         uint32_t descriptor_version, EfiMemoryDescriptor* virtual_map, int32_t virtual_map_count);

#pragma GCC visibility pop

#endif
