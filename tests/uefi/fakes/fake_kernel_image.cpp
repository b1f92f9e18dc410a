// The image's kernel data, writable here so that tests can vary it. (The stub sees
// them as constant data of its own image.)
#include <cstdint>

#include "stub_hooks.hpp"

extern "C" {
uint8_t unpacked_size_word[4] = {0xB0, 0x42, 0x49, 0x01};  // 0x014942B0
uint32_t image_info_table[7] = {6, 0x5A534C4B, 0x0055D4B2, 0x00038F84, 0x8000, 0x10000, 0};
}

void set_fake_kernel_sizes(uint32_t unpacked_bytes, uint32_t zeroed_bytes) {
  for (int i = 0; i < 4; i++) unpacked_size_word[i] = static_cast<uint8_t>(unpacked_bytes >> (8 * i));
  image_info_table[1] = 0x5A534C4B;
  image_info_table[3] = zeroed_bytes;
}

void remove_fake_size_record() { image_info_table[1] = 0x4B4B4B4B; }
