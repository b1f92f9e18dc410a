// Loading the initial RAM disk through LoadFile2.
#include "uefi/inputs/initrd.hpp"

#include "uefi/console.hpp"
#include "uefi/firmware/efi_load_file2.hpp"
#include "uefi/memory/memory.hpp"

const InitrdMediaDevicePath initrd_media_device_path = {
    {{MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, {sizeof(EfiVendorMediaDevicePath), 0}}, ORVANE_EFI_INITRD_MEDIA_GUID},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EfiDevicePathProtocol), 0}},
};

namespace {

constexpr uint32_t four_mib_mask = ~0x3FFFFFu;
constexpr uint64_t initrd_window = 0x20000000;

uint64_t page_rounded(EfiUintn bytes) { return (static_cast<uint64_t>(bytes) + 0xFFF) & ~uint64_t(0xFFF); }

}  // namespace

EfiUintn initrd_highest_address(EfiUintn image_address) {
  uint64_t highest = (static_cast<uint32_t>(image_address) & four_mib_mask) + initrd_window;
  return highest > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<EfiUintn>(highest);
}

EfiStatus load_initrd_media(const EfiLoadedImageProtocol*, EfiUintn* address, EfiUintn* size, EfiUintn,
                            EfiUintn highest, EfiUintn* block_bytes) {
  if (address == nullptr || size == nullptr || block_bytes == nullptr) return EFI_INVALID_PARAMETER;
  EfiBootServices* bs = boot_services();

  // The firmware moves the pointer to what remains of the path; the bytes stay as they are.
  EfiDevicePathProtocol* path =
      const_cast<EfiDevicePathProtocol*>(&initrd_media_device_path.vendor.Header);
  EfiHandle handle;
  EfiStatus status = bs->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &path, &handle);
  void* interface = nullptr;
  if (status == EFI_SUCCESS) status = bs->HandleProtocol(handle, &EFI_LOAD_FILE2_PROTOCOL_GUID, &interface);
  // A provider answered without its interface offers nothing to call.
  if (status == EFI_SUCCESS && interface == nullptr) status = EFI_UNSUPPORTED;
  if (status == EFI_NOT_FOUND) {
    *address = 0;
    *size = 0;
    *block_bytes = 0;
    return EFI_SUCCESS;
  }
  if (status != EFI_SUCCESS) return status;
  EfiLoadFile2Protocol* provider = static_cast<EfiLoadFile2Protocol*>(interface);

  EfiUintn bytes = 0;
  if (provider->LoadFile(provider, path, 0, &bytes, nullptr) != EFI_BUFFER_TOO_SMALL) return EFI_LOAD_ERROR;

  EfiUintn block;
  status = alloc_pages_below(bytes, &block, highest);
  if (status == EFI_NOT_FOUND) {
    *address = 0;
    *size = 0;
    *block_bytes = 0;
    return EFI_SUCCESS;
  }
  if (status != EFI_SUCCESS) return status;

  // The provider may not claim more than the block holds: the kernel would be told of
  // bytes that were never ours.
  const EfiUintn block_bytes_obtained = bytes;
  EfiUintn loaded = bytes;
  status = provider->LoadFile(provider, path, 0, &loaded, reinterpret_cast<void*>(block));
  if (status != EFI_SUCCESS || loaded > page_rounded(block_bytes_obtained)) {
    free_page_block(block_bytes_obtained, block);
    return EFI_LOAD_ERROR;
  }

  *address = block;
  *size = loaded;
  *block_bytes = block_bytes_obtained;
  console_printf(CONSOLE_INFO "Loaded initrd from ORVANE_EFI_INITRD_MEDIA_GUID device path\n");
  return EFI_SUCCESS;
}
