// Files named on the command line after a prefix ("dtb="), read from the volume the
// image was loaded from into one page block, back to back.
#ifndef ORVANE_UEFI_FILES_HPP
#define ORVANE_UEFI_FILES_HPP

#include "uefi/firmware/efi_file.hpp"
#include "uefi/stub.hpp"

#pragma GCC visibility push(hidden)

// Where GetInfo writes: the fixed part of EFI_FILE_INFO and 256 UTF-16 units, which
// first hold the name that is opened.
constexpr uint32_t file_name_max_units = 255;
struct alignas(8) FileInfoBuffer {
  EfiFileInfo info;
  char16_t name[file_name_max_units + 1];
};
static_assert(sizeof(FileInfoBuffer) == 592, "what GetInfo is offered");

// The load options not yet scanned, as raw bytes: LoadOptions may hold any units,
// 0 and line feed included, and need not be aligned.
struct OptionScan {
  const uint8_t* units;
  uint32_t unit_count;
  uint32_t position;
};

// Finds the next name after the prefix and copies it into name (255 units at most,
// '/' made '\', ended by a 0 unit); the scan then stands right after what the name
// consumed. False when no prefix with a unit after it remains.
bool scan_next_file_name(OptionScan* scan, const char16_t* prefix, uint32_t prefix_bytes,
                         char16_t name[file_name_max_units + 1]);

// Lets a caller see or change the load options before the scan; leaves them as they are.
void load_options_hook(const void** options, uint32_t* options_bytes);

// Reads every file named after the prefix, in the order of the options, into one
// block below the limits. address and size get the block and its bytes (0 and 0 when
// no file was named or all were empty); on failure nothing is held or open.
EfiStatus load_files_for_option(const EfiLoadedImageProtocol* image, const char16_t* prefix,
                                uint32_t prefix_bytes, EfiUintn soft_limit, EfiUintn hard_limit,
                                EfiUintn* address, EfiUintn* size);

#pragma GCC visibility pop

#endif
