// Loading the files named after a prefix of the load options.
#include "uefi/inputs/files.hpp"

#include <string.h>

#include "uefi/console.hpp"
#include "uefi/memory/memory.hpp"

namespace {

constexpr uint64_t page_bytes = 4096;

char16_t unit_at(const OptionScan* scan, uint32_t index) {
  const uint8_t* p = scan->units + 2 * index;
  return static_cast<char16_t>(p[0] | (p[1] << 8));
}

bool prefix_at(const OptionScan* scan, uint32_t index, const char16_t* prefix, uint32_t prefix_bytes) {
  return memcmp(scan->units + 2 * index, prefix, prefix_bytes) == 0;
}

uint64_t round_up_to_page(uint64_t bytes) { return (bytes + page_bytes - 1) & ~(page_bytes - 1); }

// The bytes of pages that alloc_pages_below can give at or below a highest address.
uint64_t room_below(EfiUintn highest) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(highest)) + 1) & ~(page_bytes - 1);
}

// The volume, the open file and the block of one load; every exit releases what is
// held, last obtained first.
struct FileLoad {
  EfiFileProtocol* volume;
  EfiFileProtocol* file;
  EfiUintn block;
  EfiUintn block_bytes;

  EfiStatus fail(EfiStatus status) {
    if (file != nullptr) file->Close(file);
    if (volume != nullptr) volume->Close(volume);
    free_page_block(block_bytes, block);
    return status;
  }
};

// A success that hands back no interface, root or file is that call's failure: there is
// nothing to call through.
EfiStatus open_volume(const EfiLoadedImageProtocol* image, EfiFileProtocol** volume) {
  void* interface = nullptr;
  EfiStatus status =
      boot_services()->HandleProtocol(image->DeviceHandle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &interface);
  if (status == EFI_SUCCESS && interface == nullptr) status = EFI_UNSUPPORTED;
  if (status != EFI_SUCCESS) {
    console_printf(CONSOLE_ERROR "Failed to handle fs_proto\n");
    return status;
  }
  EfiSimpleFileSystemProtocol* file_system = static_cast<EfiSimpleFileSystemProtocol*>(interface);
  *volume = nullptr;
  status = file_system->OpenVolume(file_system, volume);
  if (status == EFI_SUCCESS && *volume == nullptr) status = EFI_LOAD_ERROR;
  if (status != EFI_SUCCESS) {
    *volume = nullptr;
    console_printf(CONSOLE_ERROR "Failed to open volume\n");
    return status;
  }
  return EFI_SUCCESS;
}

// A block for new_total bytes: the soft limit first when it lies below the hard one,
// the hard limit when that runs out of memory.
EfiStatus allocate_file_block(EfiUintn new_total, EfiUintn soft_limit, EfiUintn hard_limit, EfiUintn* block) {
  if (soft_limit < hard_limit) {
    EfiStatus status = alloc_pages_below(new_total, block, soft_limit);
    if (status != EFI_OUT_OF_RESOURCES) return status;
  }
  return alloc_pages_below(new_total, block, hard_limit);
}

// Reads all of a file into destination. The firmware's count is checked: more than
// was asked for, or nothing while bytes remain (a file shorter than its size), fails.
EfiStatus read_whole_file(EfiFileProtocol* file, uint8_t* destination, EfiUintn bytes) {
  while (bytes != 0) {
    EfiUintn count = bytes;
    EfiStatus status = file->Read(file, &count, destination);
    if (status != EFI_SUCCESS) return status;
    if (count == 0 || count > bytes) return EFI_LOAD_ERROR;
    destination += count;
    bytes -= count;
  }
  return EFI_SUCCESS;
}

}  // namespace

bool scan_next_file_name(OptionScan* scan, const char16_t* prefix, uint32_t prefix_bytes,
                         char16_t name[file_name_max_units + 1]) {
  const uint32_t prefix_units = prefix_bytes / 2;
  uint32_t at = scan->position;
  // A prefix counts only with at least one unit after it.
  while (at < scan->unit_count && scan->unit_count - at > prefix_units && !prefix_at(scan, at, prefix, prefix_bytes))
    at++;
  if (at >= scan->unit_count || scan->unit_count - at <= prefix_units) {
    scan->position = scan->unit_count;
    return false;
  }
  at += prefix_units;
  while (at < scan->unit_count && (unit_at(scan, at) == '/' || unit_at(scan, at) == '\\')) at++;

  uint32_t length = 0;
  while (at < scan->unit_count && length < file_name_max_units) {
    char16_t unit = unit_at(scan, at++);
    if (unit == 0 || unit == ' ' || unit == '\n') break;
    name[length++] = unit == '/' ? u'\\' : unit;
  }
  name[length] = 0;
  scan->position = at;
  return true;
}

void load_options_hook(const void**, uint32_t*) {}

EfiStatus load_files_for_option(const EfiLoadedImageProtocol* image, const char16_t* prefix,
                                uint32_t prefix_bytes, EfiUintn soft_limit, EfiUintn hard_limit,
                                EfiUintn* address, EfiUintn* size) {
  if (address == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;

  const void* options = image->LoadOptions;
  uint32_t options_bytes = image->LoadOptionsSize;
  load_options_hook(&options, &options_bytes);
  OptionScan scan = {static_cast<const uint8_t*>(options), options != nullptr ? options_bytes / 2 : 0, 0};

  FileLoad load = {};
  FileInfoBuffer info;
  while (scan_next_file_name(&scan, prefix, prefix_bytes, info.name)) {
    if (load.volume == nullptr) {
      EfiStatus status = open_volume(image, &load.volume);
      if (status != EFI_SUCCESS) return status;
    }

    EfiStatus status = load.volume->Open(load.volume, &load.file, info.name, EFI_FILE_MODE_READ, 0);
    if (status == EFI_SUCCESS && load.file == nullptr) status = EFI_LOAD_ERROR;
    if (status != EFI_SUCCESS) {
      load.file = nullptr;
      console_printf(CONSOLE_ERROR "Failed to open file: %ls\n", info.name);
      return load.fail(status);
    }

    EfiUintn info_bytes = sizeof(info);
    status = load.file->GetInfo(load.file, &EFI_FILE_INFO_ID, &info_bytes, &info);
    if (status != EFI_SUCCESS) {
      console_printf(CONSOLE_ERROR "Failed to get file info\n");
      return load.fail(status);
    }

    // The running total must stay a 32-bit size that pages below the limit can hold,
    // or its rounding would wrap and the reads run past the block.
    const uint64_t file_bytes = info.info.FileSize;
    const uint64_t new_total = load.block_bytes + file_bytes;
    const uint64_t new_block_bytes = round_up_to_page(new_total);
    if (file_bytes > 0xFFFFFFFFu || new_block_bytes > 0xFFFFFFFFu || new_block_bytes > room_below(hard_limit)) {
      console_printf(CONSOLE_ERROR "Failed to allocate memory for files\n");
      return load.fail(EFI_OUT_OF_RESOURCES);
    }

    if (new_block_bytes > round_up_to_page(load.block_bytes)) {
      EfiUintn grown;
      status = allocate_file_block(static_cast<EfiUintn>(new_total), soft_limit, hard_limit, &grown);
      if (status != EFI_SUCCESS) {
        console_printf(CONSOLE_ERROR "Failed to allocate memory for files\n");
        return load.fail(status);
      }
      if (load.block_bytes != 0) {
        memcpy(reinterpret_cast<void*>(grown), reinterpret_cast<const void*>(load.block), load.block_bytes);
        free_page_block(load.block_bytes, load.block);
      }
      load.block = grown;
    }

    const EfiUintn old_total = load.block_bytes;
    load.block_bytes = static_cast<EfiUintn>(new_total);
    status = read_whole_file(load.file, reinterpret_cast<uint8_t*>(load.block) + old_total,
                             static_cast<EfiUintn>(file_bytes));
    if (status != EFI_SUCCESS) {
      console_printf(CONSOLE_ERROR "Failed to read file\n");
      return load.fail(status);
    }
    load.file->Close(load.file);
    load.file = nullptr;
  }

  *address = load.block;
  *size = load.block_bytes;
  if (load.volume != nullptr) load.volume->Close(load.volume);
  return EFI_SUCCESS;
}
