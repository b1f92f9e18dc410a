// ExitBootServices with its one retry on a stale map key, and the runtime virtual map.
#include "uefi/handoff/exit.hpp"

#include <string.h>

#include "uefi/memory/memory.hpp"
#include "uefi/handoff/pci_dma.hpp"

namespace {

EfiMemoryDescriptor* descriptor_at(EfiMemoryDescriptor* map, EfiUintn offset) {
  return reinterpret_cast<EfiMemoryDescriptor*>(reinterpret_cast<uint8_t*>(map) + offset);
}

bool is_runtime(const EfiMemoryDescriptor* d) { return (d->Attribute & EFI_MEMORY_RUNTIME) != 0; }

}  // namespace

EfiStatus leave_boot_services(EfiHandle image, const MemoryMapRequest* request, void* context,
                              FinalMemoryMapCallback callback) {
  if (opt_disable_early_pci_dma) quiesce_pci_dma();
  EfiStatus status = fetch_memory_map(request);
  if (status != EFI_SUCCESS) return status;

  EfiBootServices* bs = boot_services();
  status = callback(request, context);
  if (status != EFI_SUCCESS) {
    bs->FreePool(*request->memory_map);
    return status;
  }
  status = bs->ExitBootServices(image, *request->map_key);
  if (status != EFI_INVALID_PARAMETER) return status;

  // The map changed since it was read. From here on only GetMemoryMap and
  // ExitBootServices are called, and nothing is released.
  *request->memory_map_size = *request->buffer_size;
  status = bs->GetMemoryMap(request->memory_map_size, *request->memory_map, request->map_key,
                            request->descriptor_size, request->descriptor_version);
  if (status != EFI_SUCCESS) return status;
  if (!memory_map_answer_usable(*request->memory_map_size, *request->descriptor_size, *request->buffer_size))
    return EFI_LOAD_ERROR;
  status = callback(request, context);
  if (status != EFI_SUCCESS) return status;
  return bs->ExitBootServices(image, *request->map_key);
}

EfiStatus build_virtual_map(EfiMemoryDescriptor* map, EfiUintn map_bytes, EfiUintn descriptor_size,
                            EfiMemoryDescriptor* output, EfiUintn output_bytes, int32_t* count) {
  uint64_t base = runtime_va_base;
  EfiUintn written = 0;
  *count = 0;
  // Whole descriptors only: a size that is no multiple of the stride reads nothing past it.
  for (EfiUintn offset = 0; offset + descriptor_size <= map_bytes; offset += descriptor_size) {
    EfiMemoryDescriptor* d = descriptor_at(map, offset);
    if (!is_runtime(d)) continue;
    d->VirtualStart = d->PhysicalStart;
    if (opt_novamap) continue;

    if (!runtime_map_one_to_one) {
      uint64_t start = d->PhysicalStart & ~0xFFFFull;
      uint64_t size = d->PhysicalStart + d->NumberOfPages * EFI_PAGE_SIZE - start;
      uint64_t alignment = 0x10000;
      if ((d->PhysicalStart & 0x1FFFFF) == 0 && size >= 0x200000) alignment = 0x200000;
      base = ((base - 1) | (alignment - 1)) + 1;
      d->VirtualStart = base + (d->PhysicalStart - start);
      base += size;
    }

    if (written + descriptor_size > output_bytes) return EFI_BUFFER_TOO_SMALL;
    memcpy(descriptor_at(output, written), d, descriptor_size);
    written += descriptor_size;
    (*count)++;
  }
  return EFI_SUCCESS;
}

void install_virtual_map(EfiMemoryDescriptor* final_map, EfiUintn final_map_bytes, EfiUintn descriptor_size,
                         uint32_t descriptor_version, EfiMemoryDescriptor* virtual_map, int32_t virtual_map_count) {
  if (opt_novamap) return;
  EfiStatus status = runtime_services()->SetVirtualAddressMap(
      static_cast<EfiUintn>(virtual_map_count) * descriptor_size, descriptor_size, descriptor_version, virtual_map);
  if (status == EFI_SUCCESS) return;
  for (EfiUintn offset = 0; offset + descriptor_size <= final_map_bytes; offset += descriptor_size) {
    EfiMemoryDescriptor* d = descriptor_at(final_map, offset);
    if (is_runtime(d)) d->VirtualStart = 0;
  }
}
