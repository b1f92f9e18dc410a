// The PE entry point: walks the firmware road in order and joins the boot road. Every
// failure returns its status after releasing what the road obtained, last first.
#include "boot/handoff.hpp"
#include "uefi/console.hpp"
#include "uefi/tables/cpu_state.hpp"
#include "uefi/inputs/files.hpp"
#include "uefi/graphics/graphics.hpp"
#include "uefi/handoff/handoff_tree.hpp"
#include "uefi/inputs/initrd.hpp"
#include "uefi/memory/memory.hpp"
#include "uefi/options/options.hpp"
#include "uefi/tables/rng_seed.hpp"
#include "uefi/inputs/secure_boot.hpp"
#include "uefi/console/text.hpp"
#include "uefi/tables/tpm_log.hpp"

#include <libfdt.h>

namespace {

struct BootState {
  EfiLoadedImageProtocol* loaded_image;
  char* command_line;
  uint32_t command_line_bytes;
  FramebufferRecord* framebuffer;
  EfiUintn image_address;
  EfiUintn image_bytes;
  EfiUintn reserve_addr;
  EfiUintn reserve_bytes;
  EfiUintn tree_address;
  EfiUintn tree_bytes;
  // The block of "dtb=" files, kept apart: only it is ours to release on a failure.
  EfiUintn files_address;
  EfiUintn files_bytes;
  EfiUintn initrd_address;
  EfiUintn initrd_bytes;
  EfiUintn initrd_block_bytes;  // what the RAM disk's block was obtained for, to release it whole
};

void read_runtime_properties() {
  const EfiPropertiesTable* properties =
      static_cast<const EfiPropertiesTable*>(find_config_table(EFI_PROPERTIES_TABLE_GUID));
  runtime_map_one_to_one =
      properties != nullptr &&
      (properties->MemoryProtectionAttribute & EFI_PROPERTIES_RUNTIME_MEMORY_PROTECTION_NON_EXECUTABLE_PE_DATA);

  uint32_t supported = EFI_RT_SUPPORTED_ALL;
  const EfiRtPropertiesTable* rt_properties =
      static_cast<const EfiRtPropertiesTable*>(find_config_table(EFI_RT_PROPERTIES_TABLE_GUID));
  if (rt_properties != nullptr) supported = rt_properties->RuntimeServicesSupported & EFI_RT_SUPPORTED_ALL;
  // After the options, so that no option can undo it.
  if (!(supported & EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP)) opt_novamap = 1;
}

// A memory-reservation record for the kernel: the stub leaves it zero, and what it
// holds later is the kernel's business (its words are named by their offsets).
struct MemreserveRecord {
  uint32_t at0;
  uint32_t at4;
  uint64_t at8;
};
static_assert(sizeof(MemreserveRecord) == 16, "16 bytes for the kernel");

void install_memreserve_table() {
  EfiBootServices* bs = boot_services();
  void* memory;
  if (bs->AllocatePool(EfiLoaderData, sizeof(MemreserveRecord), &memory) != EFI_SUCCESS) {
    console_printf(CONSOLE_ERROR "Failed to allocate memreserve entry!\n");
    return;
  }
  MemreserveRecord* record = static_cast<MemreserveRecord*>(memory);
  record->at0 = 0;
  record->at4 = 0;
  record->at8 = 0;
  if (bs->InstallConfigurationTable(&memreserve_table_guid, record) != EFI_SUCCESS) {
    // Not handed over, so not kept.
    console_printf(CONSOLE_ERROR "Failed to install memreserve config table!\n");
    bs->FreePool(record);
  }
}

// The framebuffer table exists only when some graphics output does; the step never
// stops the boot.
FramebufferRecord* set_up_graphics() {
  EfiUintn handle_bytes = 0;
  if (boot_services()->LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &handle_bytes,
                                    nullptr) != EFI_BUFFER_TOO_SMALL)
    return nullptr;
  FramebufferRecord* record = create_framebuffer_table();
  if (record == nullptr) return nullptr;
  if (init_framebuffer_record(record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, handle_bytes) != EFI_SUCCESS) {
    drop_framebuffer_table(record);
    return nullptr;
  }
  return record;
}

// Device-tree files are loaded only when secure boot is known to be off.
EfiStatus load_device_tree_files(BootState& s) {
  if (query_secure_boot_state() != secure_boot_disabled) {
    if (text_contains(s.command_line, "dtb=")) console_printf(CONSOLE_ERROR "Ignoring DTB from command line.\n");
    return EFI_SUCCESS;
  }
  EfiStatus status = load_files_for_option(s.loaded_image, u"dtb=", 8, 0xFFFFFFFF, 0xFFFFFFFF, &s.tree_address,
                                           &s.tree_bytes);
  if (status != EFI_SUCCESS) return status;
  s.files_address = s.tree_address;
  s.files_bytes = s.tree_bytes;
  return EFI_SUCCESS;
}

void choose_tree_source(BootState& s) {
  if (s.tree_address != 0) {
    console_printf(CONSOLE_INFO "Using DTB from command line\n");
    return;
  }
  void* firmware_tree = firmware_fdt_lookup(&s.tree_bytes);
  s.tree_address = reinterpret_cast<EfiUintn>(firmware_tree);
  if (firmware_tree != nullptr)
    console_printf(CONSOLE_INFO "Using DTB from configuration table\n");
  else
    console_printf(CONSOLE_INFO "Generating empty DTB\n");
}

void load_initrd(BootState& s) {
  if (opt_noinitrd) return;
  EfiStatus status = load_initrd_media(s.loaded_image, &s.initrd_address, &s.initrd_bytes, 0xFFFFFFFF,
                                       initrd_highest_address(s.image_address), &s.initrd_block_bytes);
  if (status != EFI_SUCCESS) console_printf(CONSOLE_ERROR "Failed to load initrd!\n");
}

EfiStatus walk_firmware_road(EfiHandle image) {
  BootState s = {};
  EfiBootServices* bs = boot_services();

  EfiStatus status = check_cpu_and_record_state();
  if (status != EFI_SUCCESS) return status;

  void* loaded_image;
  status = bs->HandleProtocol(image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &loaded_image);
  if (status != EFI_SUCCESS) {
    console_printf(CONSOLE_ERROR "Failed to get loaded image protocol\n");
    return status;
  }
  s.loaded_image = static_cast<EfiLoadedImageProtocol*>(loaded_image);

  s.command_line = convert_load_options(s.loaded_image, &s.command_line_bytes);
  if (s.command_line == nullptr) {
    console_printf(CONSOLE_ERROR "getting command line via LOADED_IMAGE_PROTOCOL\n");
    return EFI_OUT_OF_RESOURCES;
  }

  status = parse_boot_options(s.command_line);
  if (status != EFI_SUCCESS) {
    console_printf(CONSOLE_ERROR "Failed to parse options\n");
    bs->FreePool(s.command_line);
    return status;
  }
  console_printf(CONSOLE_INFO "Booting Orvane Kernel...\n");

  s.framebuffer = set_up_graphics();

  status = place_kernel_image(&s.image_address, &s.image_bytes, &s.reserve_addr, &s.reserve_bytes, s.loaded_image);
  if (status != EFI_SUCCESS) {
    console_printf(CONSOLE_ERROR "Failed to relocate kernel\n");
    drop_framebuffer_table(s.framebuffer);
    bs->FreePool(s.command_line);
    return status;
  }
  save_tpm_event_log();

  status = load_device_tree_files(s);
  if (status != EFI_SUCCESS) {
    console_printf(CONSOLE_ERROR "Failed to load device tree!\n");
    free_page_block(s.image_bytes, s.image_address);
    free_page_block(s.reserve_bytes, s.reserve_addr);
    drop_framebuffer_table(s.framebuffer);
    bs->FreePool(s.command_line);
    return status;
  }
  choose_tree_source(s);
  load_initrd(s);

  // A missing seed never stops the boot.
  store_rng_seed();
  read_runtime_properties();
  install_memreserve_table();

  status = rebuild_fdt_and_leave_firmware(image, &s.tree_address, s.initrd_address, s.initrd_bytes, s.command_line,
                                          s.tree_address, s.tree_bytes);
  if (status != EFI_SUCCESS) {
    console_printf(CONSOLE_ERROR "Failed to update FDT and exit boot services\n");
    free_page_block(s.initrd_block_bytes, s.initrd_address);
    free_page_block(s.files_bytes, s.files_address);
    free_page_block(s.image_bytes, s.image_address);
    free_page_block(s.reserve_bytes, s.reserve_addr);
    drop_framebuffer_table(s.framebuffer);
    bs->FreePool(s.command_line);
    return status;
  }

  // The boot services have ended; nothing below can fail.
  record_exit_cpu_state();
  const void* tree = reinterpret_cast<const void*>(s.tree_address);
  uint32_t tree_size = fdt_totalsize(tree);
  fdt_guard_detach();
  uefi_join_boot(static_cast<uint32_t>(s.image_address), tree, tree_size);
}

}  // namespace

extern "C" EfiStatus uefi_image_entry(EfiHandle image, EfiSystemTable* system_table) {
  system_table_ref = system_table;
  if (system_table == nullptr || system_table->Hdr.Signature != EFI_SYSTEM_TABLE_SIGNATURE)
    return EFI_INVALID_PARAMETER;
  fdt_guard_attach();
  EfiStatus status = walk_firmware_road(image);
  fdt_guard_detach();
  return status;
}
