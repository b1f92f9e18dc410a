// The hand-off device tree for the kernel and the way out of the boot services.
#include "uefi/handoff/handoff_tree.hpp"

#include <libfdt.h>
#include <string.h>

#include "uefi/console.hpp"
#include "uefi/handoff/exit.hpp"
#include "uefi/memory/memory.hpp"

namespace {

// Placeholders of the final lengths, so the callback can rewrite them in place.
const uint8_t placeholder_bytes[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

int set_u64(void* tree, int node, const char* name, uint64_t value) {
  fdt64_t cell = cpu_to_fdt64(value);
  return fdt_setprop(tree, node, name, &cell, sizeof(cell));
}

int set_u32(void* tree, int node, const char* name, uint32_t value) {
  fdt32_t cell = cpu_to_fdt32(value);
  return fdt_setprop(tree, node, name, &cell, sizeof(cell));
}

// Copies the source into the block, or makes an empty tree with 64-bit root cells.
bool open_tree(void* tree, const void* source, EfiUintn source_size) {
  if (source == nullptr) {
    if (fdt_create_empty_tree(tree, handoff_tree_bytes) != 0) return false;
    int root = fdt_path_offset(tree, "/");
    set_u32(tree, root, "#address-cells", 2);
    set_u32(tree, root, "#size-cells", 2);
    return true;
  }
  if (fdt_check_header(source) != 0) {
    console_printf(CONSOLE_ERROR "Device Tree header not valid!\n");
    return false;
  }
  if (source_size != 0 && source_size < fdt_totalsize(source)) {
    console_printf(CONSOLE_ERROR "Truncated device tree! foo!\n");
    return false;
  }
  return fdt_open_into(source, tree, handoff_tree_bytes) == 0;
}

bool build_handoff_tree(void* tree, const void* source, EfiUintn source_size, const char* command_line,
                        uint64_t initrd_address, uint64_t initrd_size) {
  if (!open_tree(tree, source, source_size)) return false;

  // The kernel gets no memory reservations from the source.
  for (int n = fdt_num_mem_rsv(tree); n > 0; n--) fdt_del_mem_rsv(tree, n - 1);

  int chosen = fdt_subnode_offset(tree, 0, "chosen");
  if (chosen < 0) chosen = fdt_add_subnode(tree, 0, "chosen");
  if (chosen < 0) return false;

  if (command_line != nullptr && command_line[0] != 0 &&
      fdt_setprop(tree, chosen, "bootargs", command_line, static_cast<int>(strlen(command_line) + 1)) != 0)
    return false;
  if (initrd_size != 0) {
    if (set_u64(tree, chosen, "orvane,initrd-start", initrd_address) != 0) return false;
    if (set_u64(tree, chosen, "orvane,initrd-end", initrd_address + initrd_size) != 0) return false;
  }
  if (set_u64(tree, chosen, "orvane,uefi-system-table", reinterpret_cast<uintptr_t>(system_table_ref)) != 0 ||
      fdt_setprop(tree, chosen, "orvane,uefi-mmap-start", placeholder_bytes, 8) != 0 ||
      fdt_setprop(tree, chosen, "orvane,uefi-mmap-size", placeholder_bytes, 4) != 0 ||
      fdt_setprop(tree, chosen, "orvane,uefi-mmap-desc-size", placeholder_bytes, 4) != 0 ||
      fdt_setprop(tree, chosen, "orvane,uefi-mmap-desc-ver", placeholder_bytes, 4) != 0)
    return false;
  fdt_pack(tree);
  return true;
}

int set_u64_in_place(void* tree, int node, const char* name, uint64_t value) {
  fdt64_t cell = cpu_to_fdt64(value);
  return fdt_setprop_inplace(tree, node, name, &cell, sizeof(cell));
}

int set_u32_in_place(void* tree, int node, const char* name, uint32_t value) {
  fdt32_t cell = cpu_to_fdt32(value);
  return fdt_setprop_inplace(tree, node, name, &cell, sizeof(cell));
}

}  // namespace

void* firmware_fdt_lookup(EfiUintn* size) {
  void* tree = find_config_table(EFI_DTB_TABLE_GUID);
  if (tree == nullptr) return nullptr;
  // The tree library loads whole words from the header before it checks the
  // alignment itself; with the MMU off such a load from a misaligned tree aborts.
  if (reinterpret_cast<uintptr_t>(tree) % 4 != 0 || fdt_check_header(tree) != 0) {
    console_printf(CONSOLE_ERROR "Invalid header detected on UEFI supplied FDT, ignoring ...\n");
    return nullptr;
  }
  *size = fdt_totalsize(tree);
  return tree;
}

EfiStatus on_final_memory_map(const MemoryMapRequest* request, void* context) {
  ExitCallbackContext* ctx = static_cast<ExitCallbackContext*>(context);
  EfiStatus status = build_virtual_map(*request->memory_map, *request->memory_map_size, *request->descriptor_size,
                                       ctx->virtual_map, ctx->virtual_map_bytes, ctx->virtual_map_count);
  if (status != EFI_SUCCESS) return status;

  void* tree = ctx->handoff_tree;
  int chosen = fdt_path_offset(tree, "/chosen");
  if (chosen < 0) return EFI_LOAD_ERROR;
  if (set_u64_in_place(tree, chosen, "orvane,uefi-mmap-start", reinterpret_cast<uintptr_t>(*request->memory_map)) ||
      set_u32_in_place(tree, chosen, "orvane,uefi-mmap-size", static_cast<uint32_t>(*request->memory_map_size)) ||
      set_u32_in_place(tree, chosen, "orvane,uefi-mmap-desc-size", static_cast<uint32_t>(*request->descriptor_size)) ||
      set_u32_in_place(tree, chosen, "orvane,uefi-mmap-desc-ver", *request->descriptor_version))
    return EFI_LOAD_ERROR;
  return EFI_SUCCESS;
}

EfiStatus rebuild_fdt_and_leave_firmware(EfiHandle image, EfiUintn* tree_address, uint64_t initrd_address,
                                         uint64_t initrd_size, const char* command_line, EfiUintn source_tree,
                                         EfiUintn source_size) {
  EfiMemoryDescriptor* virtual_map = nullptr;
  EfiMemoryDescriptor* final_map = nullptr;
  EfiUintn map_size, descriptor_size, buffer_size, map_key;
  uint32_t descriptor_version;
  MemoryMapRequest request;
  request.memory_map = &virtual_map;
  request.memory_map_size = &map_size;
  request.descriptor_size = &descriptor_size;
  request.descriptor_version = &descriptor_version;
  request.map_key = &map_key;
  request.buffer_size = &buffer_size;

  // This first map only sizes the buffer that later receives the virtual map.
  EfiStatus status = fetch_memory_map(&request);
  if (status != EFI_SUCCESS) {
    console_printf(CONSOLE_ERROR "Unable to retrieve UEFI memory map.\n");
    return status;
  }
  EfiUintn virtual_map_bytes = buffer_size;
  console_printf(CONSOLE_INFO "Exiting boot services...\n");
  request.memory_map = &final_map;

  EfiBootServices* bs = boot_services();
  if (alloc_pages_below(handoff_tree_bytes, tree_address, 0xFFFFFFFF) != EFI_SUCCESS) {
    console_printf(CONSOLE_ERROR "Unable to allocate memory for new device tree.\n");
    bs->FreePool(virtual_map);
    return EFI_LOAD_ERROR;
  }
  void* tree = reinterpret_cast<void*>(*tree_address);
  if (!build_handoff_tree(tree, reinterpret_cast<const void*>(source_tree), source_size, command_line,
                          initrd_address, initrd_size)) {
    console_printf(CONSOLE_ERROR "Unable to construct new device tree.\n");
    free_page_block(handoff_tree_bytes, *tree_address);
    bs->FreePool(virtual_map);
    return EFI_LOAD_ERROR;
  }

  int32_t virtual_map_count = 0;
  ExitCallbackContext context;
  context.virtual_map = virtual_map;
  context.virtual_map_bytes = virtual_map_bytes;
  context.virtual_map_count = &virtual_map_count;
  context.handoff_tree = tree;
  status = leave_boot_services(image, &request, &context, on_final_memory_map);
  if (status != EFI_SUCCESS) {
    console_printf(CONSOLE_ERROR "Exit boot services failed.\n");
    free_page_block(handoff_tree_bytes, *tree_address);
    bs->FreePool(virtual_map);
    return EFI_LOAD_ERROR;
  }

  // The boot services have ended: nothing is printed or released from here on.
  install_virtual_map(final_map, map_size, descriptor_size, descriptor_version, virtual_map, virtual_map_count);
  return EFI_SUCCESS;
}
