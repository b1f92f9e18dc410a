// Firmware memory services: the memory map, page blocks, configuration tables, and
// the placement of the kernel.
#ifndef ORVANE_UEFI_MEMORY_HPP
#define ORVANE_UEFI_MEMORY_HPP

#include "uefi/stub.hpp"

#pragma GCC visibility push(hidden)

// Reads the memory map into a new pool buffer that keeps room for 8 more descriptors,
// so that it can be read again into the same buffer without allocating. On failure
// nothing is held.
EfiStatus fetch_memory_map(const MemoryMapRequest* request);

// True when a successful map read can be walked safely: whole descriptors of at least
// the record's size, at an alignment the processor can load, inside the buffer.
bool memory_map_answer_usable(EfiUintn map_size, EfiUintn descriptor_size, EfiUintn buffer_size);

// ceil(bytes / 4096) pages of EfiLoaderData at or below highest (inclusive, rounded
// to whole pages). address is written only on success.
EfiStatus alloc_pages_below(EfiUintn bytes, EfiUintn* address, EfiUintn highest);

// Releases the pages of a block of the given byte size; nothing for 0 bytes.
void free_page_block(EfiUintn bytes, EfiUintn address);

// The VendorTable of the first configuration-table entry with the GUID, or null.
void* find_config_table(EfiGuid guid);

// A block of bytes (rounded up to pages) aligned to max(alignment, 4096) and not below
// lowest, from the first conventional region of the map that holds it below 4 GiB.
EfiStatus alloc_pages_first_fit(EfiUintn bytes, EfiUintn alignment, EfiUintn* address, EfiUintn lowest);

// Copies an image into a new block at the preferred address or, when that is taken,
// at a first-fit place, and points *image at the copy.
EfiStatus relocate_image_copy(EfiUintn* image, EfiUintn image_bytes, EfiUintn block_bytes,
                              EfiUintn preferred, EfiUintn alignment, EfiUintn lowest);

// Kernel placement: a 2 MiB-aligned kernel base, the image address 32 KiB above it
// and a 32 MiB reserve from 12 KiB above it (the page table, the unpacked kernel and
// the kernel's zeroed data).
constexpr EfiUintn kernel_first_fit_bytes = 0x2200000;
constexpr EfiUintn kernel_base_alignment = 0x200000;
constexpr EfiUintn kernel_reserve_offset = 0x3000;
constexpr EfiUintn kernel_reserve_bytes = 0x2000000;
constexpr EfiUintn kernel_image_offset = 0x8000;
// What the reserve holds for the kernel from the image address on.
constexpr uint64_t kernel_room_bytes = kernel_reserve_bytes - (kernel_image_offset - kernel_reserve_offset);

EfiStatus place_kernel_image(EfiUintn* image_address, EfiUintn* image_bytes, EfiUintn* reserve_addr,
                             EfiUintn* reserve_bytes, const EfiLoadedImageProtocol* image);

#pragma GCC visibility pop

#endif
