// What the stub reads about the kernel payload of its own image.
#ifndef ORVANE_UEFI_KERNEL_IMAGE_HPP
#define ORVANE_UEFI_KERNEL_IMAGE_HPP

#include <stdint.h>

#pragma GCC visibility push(hidden)

extern "C" {
// The unpacked kernel's size, little endian, at an address that need not be aligned.
extern const uint8_t unpacked_size_word[4];
// Records of words (length in words, tag, values), ended by a zero word.
extern const uint32_t image_info_table[];
}

constexpr uint32_t image_info_tag_klsz = 0x5A534C4B;  // "KLSZ"

uint32_t kernel_unpacked_size();
// The size of the zeroed data the kernel needs after its image; false when the image
// carries no "KLSZ" record.
bool kernel_zeroed_data_size(uint32_t* size);

#pragma GCC visibility pop

#endif
