// The framebuffer table: a record installed as soon as a graphics output exists and
// filled once the mode is chosen, so every later failure only has to drop it.
#include <string.h>

#include "uefi/graphics/graphics.hpp"

namespace {

// Index of the lowest and of the highest set bit; mask is not 0.
uint8_t lowest_bit(uint32_t mask) { return static_cast<uint8_t>(__builtin_ctz(mask)); }
// For 0x00FF0000 there are 8 leading zeros, which gives 23.
uint8_t highest_bit(uint32_t mask) { return static_cast<uint8_t>(31 - __builtin_clz(mask)); }

}  // namespace

// Turns a channel mask into the position and width of its field. 0xF800 has lowest bit 11 and
// highest bit 15, so shift is 11 and bits is 5. The width is the span between the outer bits; gaps
// inside a mask count as part of it.
void mask_to_field(uint32_t mask, uint8_t* shift, uint8_t* bits) {
  // Both bit builtins are undefined for 0, so an absent channel is answered here.
  if (mask == 0) {
    *shift = 0;
    *bits = 0;
    return;
  }
  *shift = lowest_bit(mask);
  *bits = static_cast<uint8_t>(highest_bit(mask) - *shift + 1);
}

// Depth is the span of all masks together: 0xF800, 0x07E0 and 0x001F join to 0xFFFF, which gives
// 16. Formats without masks count as 32, and a bitmask format with empty masks gives 0.
uint8_t mode_bits_per_pixel(uint32_t pixel_format, uint32_t red, uint32_t green, uint32_t blue, uint32_t reserved) {
  if (pixel_format != PixelBitMask) return 32;
  const uint32_t all = red | green | blue | reserved;
  if (all == 0) return 0;
  return static_cast<uint8_t>(highest_bit(all) - lowest_bit(all) + 1);
}

// Returns the installed record, or null with nothing left allocated. The memory is of a runtime
// type so that the record outlasts the boot services.
FramebufferRecord* create_framebuffer_table() {
  EfiBootServices* bs = boot_services();
  void* memory;
  if (bs->AllocatePool(EfiRuntimeServicesData, sizeof(FramebufferRecord), &memory) != EFI_SUCCESS) return nullptr;
  // fill_framebuffer_record sets flags with |= and leaves some fields alone, so the record has to
  // start as zeros.
  memset(memory, 0, sizeof(FramebufferRecord));
  if (bs->InstallConfigurationTable(&framebuffer_table_guid, memory) != EFI_SUCCESS) {
    bs->FreePool(memory);
    return nullptr;
  }
  return static_cast<FramebufferRecord*>(memory);
}

// Accepts null, so a caller need not check whether creation succeeded. The entry is removed before
// the memory goes, or the configuration table would point at freed pool.
void drop_framebuffer_table(FramebufferRecord* record) {
  if (record == nullptr) return;
  EfiBootServices* bs = boot_services();
  bs->InstallConfigurationTable(&framebuffer_table_guid, nullptr);  // gone either way once freed
  bs->FreePool(record);
}

// Describes the mode the output shows at this moment, so it has to run after any mode change. On
// false the record has not been touched.
bool fill_framebuffer_record(FramebufferRecord* record, const EfiGraphicsOutputProtocol* output) {
  const EfiGraphicsOutputProtocolMode* mode = shown_mode(output);
  if (mode == nullptr) return false;
  const EfiGraphicsOutputModeInformation* info = mode->Info;

  record->display_kind = framebuffer_display_kind;
  record->screen_width = static_cast<uint16_t>(info->HorizontalResolution);
  record->screen_height = static_cast<uint16_t>(info->VerticalResolution);
  // The 64-bit address is stored as two halves: 0x180000000 becomes low 0x80000000 and high 1, and
  // the flag below marks that the high half counts.
  record->base_low = static_cast<uint32_t>(mode->FrameBufferBase);
  record->base_high = static_cast<uint32_t>(mode->FrameBufferBase >> 32);
  if (record->base_high != 0) record->feature_flags |= framebuffer_flag_base_above_4g;
  record->buffer_count = 1;

  if (info->PixelFormat == PixelBitMask) {
    const EfiPixelBitmask& masks = info->PixelInformation;
    mask_to_field(masks.RedMask, &record->red_shift, &record->red_bits);
    mask_to_field(masks.GreenMask, &record->green_shift, &record->green_bits);
    mask_to_field(masks.BlueMask, &record->blue_shift, &record->blue_bits);
    mask_to_field(masks.ReservedMask, &record->reserved_shift, &record->reserved_bits);
    // With 5, 6, 5 and 0 bits this gives 16; a scan line of 1024 pixels then takes 1024 * 16 / 8 =
    // 2048 bytes. PixelsPerScanLine is used rather than the visible width because lines may carry
    // padding.
    record->bits_per_pixel =
        static_cast<uint16_t>(record->red_bits + record->green_bits + record->blue_bits + record->reserved_bits);
    record->line_bytes = static_cast<uint16_t>((info->PixelsPerScanLine * record->bits_per_pixel) >> 3);
  } else {
    // RGB: red lowest; every other format is taken as BGR, blue lowest.
    const bool rgb = info->PixelFormat == PixelRedGreenBlueReserved8BitPerColor;
    record->red_bits = record->green_bits = record->blue_bits = record->reserved_bits = 8;
    record->red_shift = rgb ? 0 : 16;
    record->green_shift = 8;
    record->blue_shift = rgb ? 16 : 0;
    record->reserved_shift = 24;
    record->bits_per_pixel = 32;
    record->line_bytes = static_cast<uint16_t>(info->PixelsPerScanLine * 4);
  }
  // The cast makes the product an unsigned 32-bit one: 7680 bytes times 1080 lines is 8294400.
  record->frame_bytes = static_cast<uint32_t>(record->line_bytes) * record->screen_height;
  record->feature_flags |= framebuffer_flag_always;
  return true;
}
