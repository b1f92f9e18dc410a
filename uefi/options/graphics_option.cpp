// The "video=efifb:" request: a comma list whose last accepted item decides. Items
// that do not parse are passed over without a message.
#include "uefi/graphics/graphics.hpp"
#include "uefi/options/options.hpp"
#include "uefi/console/text.hpp"

GraphicsRequest graphics_request;

namespace {

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }
bool ends_item(char c) { return c == 0 || c == ','; }

// Past the item's closing ",", or on the NUL.
const char* after_item(const char* end) { return *end == ',' ? end + 1 : end; }

uint32_t read_decimal(const char* text, const char** end) {
  return static_cast<uint32_t>(parse_unsigned_in_base(text, end, 10));
}

// "mode=" and a number in any base.
bool take_mode(const char* item, const char** end) {
  if (!text_has_prefix(item, "mode=")) return false;
  const uint32_t number = static_cast<uint32_t>(parse_unsigned(item + 5, end));
  if (!ends_item(**end)) return false;
  graphics_request.request_kind = request_mode;
  graphics_request.mode_number = number;
  return true;
}

// Width "x" height, then optionally "-" with "rgb", "bgr" or a depth.
bool take_resolution(const char* item, const char** end) {
  if (!is_decimal_digit(*item)) return false;
  const char* p;
  const uint32_t width = read_decimal(item, &p);
  if (p[0] != 'x' || !is_decimal_digit(p[1])) return false;
  const uint32_t height = read_decimal(p + 1, &p);
  int32_t format = -1;
  uint8_t depth = 0;
  if (*p == '-') {
    p++;
    if (text_has_prefix(p, "rgb")) {
      format = PixelRedGreenBlueReserved8BitPerColor;
      p += 3;
    } else if (text_has_prefix(p, "bgr")) {
      format = PixelBlueGreenRedReserved8BitPerColor;
      p += 3;
    } else if (is_decimal_digit(*p)) {
      depth = static_cast<uint8_t>(read_decimal(p, &p));
    } else {
      return false;
    }
  }
  if (!ends_item(*p)) return false;
  graphics_request.request_kind = request_resolution;
  graphics_request.wanted_width = width;
  graphics_request.wanted_height = height;
  graphics_request.wanted_format = format;
  graphics_request.wanted_depth = depth;
  *end = p;
  return true;
}

// A word standing alone as the whole item.
bool take_word(const char* item, const char* word, uint32_t kind, const char** end) {
  if (!text_has_prefix(item, word)) return false;
  const char* p = item + text_length_at_most(word, 16);
  if (!ends_item(*p)) return false;
  graphics_request.request_kind = kind;
  *end = p;
  return true;
}

}  // namespace

int text_has_prefix(const char* text, const char* prefix) {
  for (; *prefix != 0; text++, prefix++)
    if (*text != *prefix) return 0;
  return 1;
}

void parse_efifb_option(const char* option) {
  const char* position = option;
  while (*position != 0) {
    const char* end;
    if (take_mode(position, &end) || take_resolution(position, &end) || take_word(position, "auto", request_auto, &end) ||
        take_word(position, "list", request_list, &end)) {
      position = after_item(end);
      continue;
    }
    while (!ends_item(*position)) position++;
    position = after_item(position);
  }
}
