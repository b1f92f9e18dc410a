// Firmware memory services: the memory map, page blocks and configuration tables.
#include "uefi/memory/memory.hpp"

#include <string.h>

#include "uefi/console.hpp"

namespace {

constexpr EfiUintn first_map_descriptors = 32;
constexpr EfiUintn spare_descriptors = 8;
// A firmware that never settles on a map size ends the reading after this many tries.
constexpr uint32_t map_read_attempts = 16;
constexpr uint64_t addressable_limit = 0x100000000ull;  // the kernel runs below 4 GiB
constexpr uint64_t max_pages_below_limit = addressable_limit / EFI_PAGE_SIZE;

EfiUintn page_count(EfiUintn bytes) { return (bytes >> 12) + ((bytes & 0xFFF) != 0 ? 1 : 0); }

// Grows the request by the spare descriptors; false when the size would no longer
// fit in 32 bits.
bool grow_map_request(const MemoryMapRequest* r) {
  uint64_t grown = static_cast<uint64_t>(*r->memory_map_size) + spare_descriptors * static_cast<uint64_t>(*r->descriptor_size);
  if (grown > 0xFFFFFFFFull) return false;
  *r->memory_map_size = static_cast<EfiUintn>(grown);
  *r->buffer_size = *r->memory_map_size;
  return true;
}

}  // namespace

bool memory_map_answer_usable(EfiUintn map_size, EfiUintn descriptor_size, EfiUintn buffer_size) {
  return descriptor_size >= sizeof(EfiMemoryDescriptor) && descriptor_size % 8 == 0 && map_size <= buffer_size;
}

EfiStatus fetch_memory_map(const MemoryMapRequest* r) {
  EfiBootServices* bs = boot_services();
  *r->descriptor_size = sizeof(EfiMemoryDescriptor);
  *r->memory_map_size = first_map_descriptors * *r->descriptor_size;
  *r->buffer_size = *r->memory_map_size;

  for (uint32_t attempt = 0; attempt < map_read_attempts; attempt++) {
    void* buffer;
    EfiStatus status = bs->AllocatePool(EfiLoaderData, *r->buffer_size, &buffer);
    if (status != EFI_SUCCESS) return status;

    *r->descriptor_size = 0;
    EfiUintn key = 0;
    uint32_t version = 0;
    status = bs->GetMemoryMap(r->memory_map_size, static_cast<EfiMemoryDescriptor*>(buffer), &key,
                              r->descriptor_size, &version);
    if (status == EFI_SUCCESS) {
      if (!memory_map_answer_usable(*r->memory_map_size, *r->descriptor_size, *r->buffer_size)) {
        bs->FreePool(buffer);
        return EFI_LOAD_ERROR;
      }
      EfiUintn spare = (*r->buffer_size - *r->memory_map_size) / *r->descriptor_size;
      if (spare >= spare_descriptors) {
        if (r->map_key != nullptr) *r->map_key = key;
        if (r->descriptor_version != nullptr) *r->descriptor_version = version;
        *r->memory_map = static_cast<EfiMemoryDescriptor*>(buffer);
        return EFI_SUCCESS;
      }
    } else if (status != EFI_BUFFER_TOO_SMALL) {
      bs->FreePool(buffer);
      return status;
    }
    bs->FreePool(buffer);
    if (!grow_map_request(r)) return EFI_BUFFER_TOO_SMALL;
  }
  return EFI_BUFFER_TOO_SMALL;
}

EfiStatus alloc_pages_below(EfiUintn bytes, EfiUintn* address, EfiUintn highest) {
  uint32_t max_address = ((static_cast<uint32_t>(highest) + 1) & ~0xFFFu) - 1;
  EfiPhysicalAddress block = max_address;
  EfiStatus status = boot_services()->AllocatePages(AllocateMaxAddress, EfiLoaderData, page_count(bytes), &block);
  if (status == EFI_SUCCESS) *address = static_cast<EfiUintn>(block);
  return status;
}

void free_page_block(EfiUintn bytes, EfiUintn address) {
  if (bytes == 0) return;
  boot_services()->FreePages(address, page_count(bytes));
}

void* find_config_table(EfiGuid guid) {
  const EfiConfigurationTable* table = system_table_ref->ConfigurationTable;
  for (EfiUintn i = 0; i < system_table_ref->NumberOfTableEntries; i++)
    if (memcmp(&table[i].VendorGuid, &guid, sizeof(EfiGuid)) == 0) return table[i].VendorTable;
  return nullptr;
}

EfiStatus alloc_pages_first_fit(EfiUintn bytes, EfiUintn alignment, EfiUintn* address, EfiUintn lowest) {
  EfiMemoryDescriptor* map;
  EfiUintn map_size, descriptor_size, buffer_size;
  MemoryMapRequest request;
  request.memory_map = &map;
  request.memory_map_size = &map_size;
  request.descriptor_size = &descriptor_size;
  request.descriptor_version = nullptr;
  request.map_key = nullptr;
  request.buffer_size = &buffer_size;
  EfiStatus status = fetch_memory_map(&request);
  if (status != EFI_SUCCESS) return status;

  uint64_t pages = page_count(bytes);
  uint64_t size = pages * EFI_PAGE_SIZE;
  uint64_t align = alignment > EFI_PAGE_SIZE ? alignment : EFI_PAGE_SIZE;
  bool found = false;
  const uint8_t* walk = reinterpret_cast<const uint8_t*>(map);
  for (EfiUintn i = 0; i < map_size / descriptor_size && !found; i++) {
    const EfiMemoryDescriptor* d = reinterpret_cast<const EfiMemoryDescriptor*>(walk + i * descriptor_size);
    if (d->Type != EfiConventionalMemory || d->NumberOfPages < pages) continue;
    // Only the part of a region below 4 GiB counts; absurd page counts cannot overflow.
    if (d->PhysicalStart >= addressable_limit) continue;
    uint64_t region_pages = d->NumberOfPages < max_pages_below_limit ? d->NumberOfPages : max_pages_below_limit;
    uint64_t region_end = d->PhysicalStart + region_pages * EFI_PAGE_SIZE;
    if (region_end > addressable_limit) region_end = addressable_limit;

    uint64_t start = d->PhysicalStart > lowest ? d->PhysicalStart : lowest;
    start = (start + align - 1) & ~(align - 1);
    if (start + size > region_end) continue;
    EfiPhysicalAddress block = start;
    if (boot_services()->AllocatePages(AllocateAddress, EfiLoaderData, static_cast<EfiUintn>(pages), &block) ==
        EFI_SUCCESS) {
      *address = static_cast<EfiUintn>(start);
      found = true;
    }
  }
  boot_services()->FreePool(map);
  return found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EfiStatus relocate_image_copy(EfiUintn* image, EfiUintn image_bytes, EfiUintn block_bytes, EfiUintn preferred,
                              EfiUintn alignment, EfiUintn lowest) {
  if (image == nullptr || image_bytes == 0 || block_bytes == 0 || image_bytes > block_bytes)
    return EFI_INVALID_PARAMETER;
  EfiPhysicalAddress block = preferred;
  EfiUintn copy;
  if (boot_services()->AllocatePages(AllocateAddress, EfiLoaderData, page_count(block_bytes), &block) == EFI_SUCCESS) {
    copy = static_cast<EfiUintn>(block);
  } else {
    EfiStatus status = alloc_pages_first_fit(block_bytes, alignment, &copy, lowest);
    if (status != EFI_SUCCESS) {
      console_printf(CONSOLE_ERROR "Failed to allocate usable memory for kernel.\n");
      return status;
    }
  }
  memcpy(reinterpret_cast<void*>(copy), reinterpret_cast<const void*>(*image), image_bytes);
  *image = copy;
  return EFI_SUCCESS;
}
