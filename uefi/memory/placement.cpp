// Kernel placement: one 34 MiB first-fit block cut down to the 32 MiB reserve that
// starts 12 KiB above a 2 MiB-aligned kernel base.
#include "uefi/console.hpp"
#include "uefi/memory/kernel_image.hpp"
#include "uefi/memory/memory.hpp"

namespace {

// The reserve is fixed; a kernel that would run past its end is refused before any
// memory is taken, so the unpacking never writes memory the stub does not own.
EfiStatus check_kernel_fits_reserve() {
  uint32_t zeroed_bytes;
  if (!kernel_zeroed_data_size(&zeroed_bytes)) {
    console_printf(CONSOLE_ERROR "The image has no kernel size record\n");
    return EFI_LOAD_ERROR;
  }
  uint32_t unpacked_bytes = kernel_unpacked_size();
  if (static_cast<uint64_t>(unpacked_bytes) + zeroed_bytes > kernel_room_bytes) {
    console_printf(CONSOLE_ERROR "Kernel of %u bytes with %u bytes of zeroed data does not fit the %u bytes of "
                                 "the kernel reserve\n",
                   unpacked_bytes, zeroed_bytes, static_cast<uint32_t>(kernel_room_bytes));
    return EFI_LOAD_ERROR;
  }
  return EFI_SUCCESS;
}

}  // namespace

EfiStatus place_kernel_image(EfiUintn* image_address, EfiUintn* image_bytes, EfiUintn* reserve_addr,
                             EfiUintn* reserve_bytes, const EfiLoadedImageProtocol*) {
  EfiStatus status = check_kernel_fits_reserve();
  if (status != EFI_SUCCESS) return status;

  EfiUintn base;
  status = alloc_pages_first_fit(kernel_first_fit_bytes, EFI_PAGE_SIZE, &base, 0);
  if (status != EFI_SUCCESS) {
    console_printf(CONSOLE_ERROR "Unable to allocate memory for uncompressed kernel.\n");
    return status;
  }

  // Up to 12 KiB above a boundary the base rounds down: nothing is written below the
  // reserve, so those pages need not be ours.
  uint64_t offset = base & (kernel_base_alignment - 1);
  uint64_t kernel_base = base - offset;
  if (offset > kernel_reserve_offset) {
    kernel_base += kernel_base_alignment;
    console_printf(CONSOLE_INFO "Free memory starts at 0x%lx, setting kernel_base to 0x%lx\n",
                   static_cast<uint32_t>(base), static_cast<uint32_t>(kernel_base));
  }

  uint64_t reserve = kernel_base + kernel_reserve_offset;
  uint64_t reserve_end = reserve + kernel_reserve_bytes;
  uint64_t block_end = static_cast<uint64_t>(base) + kernel_first_fit_bytes;
  EfiBootServices* bs = boot_services();
  if (reserve > base) bs->FreePages(base, static_cast<EfiUintn>((reserve - base) / EFI_PAGE_SIZE));
  bs->FreePages(reserve_end, static_cast<EfiUintn>((block_end - reserve_end) / EFI_PAGE_SIZE));

  *image_address = static_cast<EfiUintn>(kernel_base + kernel_image_offset);
  *image_bytes = 0;
  *reserve_addr = static_cast<EfiUintn>(reserve);
  *reserve_bytes = kernel_reserve_bytes;
  console_printf(CONSOLE_DEBUG "image addr == 0x%lx, reserve_addr == 0x%lx\n",
                 static_cast<uint32_t>(*image_address), static_cast<uint32_t>(*reserve_addr));
  return EFI_SUCCESS;
}
