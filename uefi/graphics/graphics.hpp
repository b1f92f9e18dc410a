// The graphics request of "video=efifb:", the choice of output and mode, and the
// framebuffer table that describes the result to the kernel.
#ifndef ORVANE_UEFI_GRAPHICS_HPP
#define ORVANE_UEFI_GRAPHICS_HPP

#include "uefi/firmware/efi_graphics.hpp"
#include "uefi/stub.hpp"

#pragma GCC visibility push(hidden)

enum GraphicsRequestKind : uint32_t {
  request_none = 0,        // the current mode, no SetMode
  request_mode = 1,        // "mode=N"
  request_resolution = 2,  // "WxH", optionally "-rgb", "-bgr" or "-DEPTH"
  request_auto = 3,        // the largest area, then the greatest depth
  request_list = 4,        // list the modes, wait, keep the current one
};

// What the command line asked for; all zero (request_none) until an item is accepted.
struct GraphicsRequest {
  uint32_t request_kind;
  union {  // one field, named by the kind that uses it
    uint32_t mode_number;   // request_mode
    uint32_t wanted_width;  // request_resolution
  };
  uint32_t wanted_height;
  int32_t wanted_format;  // PixelFormat, or -1 for any
  uint8_t wanted_depth;   // bits per pixel, 0 for any
};

extern GraphicsRequest graphics_request;

// 1 when text begins with prefix (case-sensitive), else 0.
int text_has_prefix(const char* text, const char* prefix);

// Picks the output and the mode that graphics_request asks for, sets the mode and
// fills the record. 0 when the record is filled; EFI_NOT_FOUND when no output is
// usable (also when the chosen one shows no mode any more); the status of a failing
// AllocatePool or LocateHandle.
EfiStatus init_framebuffer_record(FramebufferRecord* record, const EfiGuid* protocol, EfiUintn handle_bytes);

// An installed, all-zero record; null when pool memory or the installation fails.
FramebufferRecord* create_framebuffer_table();
// Uninstalls and frees the record; nothing for null.
void drop_framebuffer_table(FramebufferRecord* record);
// Describes the output's current mode in the record; false, the record untouched, when
// the output shows no current mode.
bool fill_framebuffer_record(FramebufferRecord* record, const EfiGraphicsOutputProtocol* output);

// The lowest set bit of mask and the width up to its highest set bit (gaps
// included); 0 and 0 for a mask of 0.
void mask_to_field(uint32_t mask, uint8_t* shift, uint8_t* bits);
// 32, or for PixelBitMask the span of the four masks together (0 when all are 0).
uint8_t mode_bits_per_pixel(uint32_t pixel_format, uint32_t red, uint32_t green, uint32_t blue, uint32_t reserved);

// Modes the framebuffer can describe: RGB, BGR and bit masks. The format is compared
// as a signed number, so negative values pass too.
inline bool pixel_format_usable(uint32_t pixel_format) { return static_cast<int32_t>(pixel_format) <= 2; }

// The output's mode record when it shows a current mode; null when the firmware gives
// no Mode or no Info, which is an output without a usable mode.
inline const EfiGraphicsOutputProtocolMode* shown_mode(const EfiGraphicsOutputProtocol* output) {
  const EfiGraphicsOutputProtocolMode* mode = output->Mode;
  return mode != nullptr && mode->Info != nullptr ? mode : nullptr;
}

#pragma GCC visibility pop

#endif
