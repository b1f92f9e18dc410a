// Reads the unpacked size word and the "KLSZ" record of the image information table.
#include "uefi/memory/kernel_image.hpp"

namespace {
// The table is the image's own data; the walk stops after this many words all the
// same, so a damaged table cannot lead it astray.
constexpr uint32_t image_info_max_words = 64;
// Words of "KLSZ": length, tag, size-word offset, zeroed-data size, kernel offset, arena size.
constexpr uint32_t klsz_zeroed_data_word = 3;
}  // namespace

uint32_t kernel_unpacked_size() {
  return static_cast<uint32_t>(unpacked_size_word[0]) | static_cast<uint32_t>(unpacked_size_word[1]) << 8 |
         static_cast<uint32_t>(unpacked_size_word[2]) << 16 | static_cast<uint32_t>(unpacked_size_word[3]) << 24;
}

bool kernel_zeroed_data_size(uint32_t* size) {
  for (uint32_t at = 0; at < image_info_max_words && image_info_table[at] != 0;) {
    uint32_t length = image_info_table[at];
    if (at + length > image_info_max_words) break;
    if (length > klsz_zeroed_data_word && image_info_table[at + 1] == image_info_tag_klsz) {
      *size = image_info_table[at + klsz_zeroed_data_word];
      return true;
    }
    at += length;
  }
  return false;
}
