// The image's UTF-16 load options as the UTF-8 command line.
#include "uefi/console.hpp"
#include "uefi/console/format.hpp"
#include "uefi/options/options.hpp"

namespace {

bool is_high_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// UTF-8 bytes of the text up to its first 0 or line feed, cut before the last blank
// outside quotes when it would reach the limit.
uint32_t count_command_line_bytes(const char16_t* units, uint32_t unit_count) {
  uint32_t bytes = 0;
  uint32_t cut = 0;
  bool in_quote = false;
  for (uint32_t i = 0; i < unit_count; i++) {
    uint32_t unit = units[i];
    if (unit == 0 || unit == '\n') break;
    if (unit < 0x80) {
      if (unit == '"')
        in_quote = !in_quote;
      else if (!in_quote && char_is_blank(static_cast<char>(unit)))
        cut = bytes;
      bytes += 1;
    } else if (unit < 0x800) {
      bytes += 2;
    } else if (is_high_surrogate(unit)) {
      if (i + 1 == unit_count) break;
      if (is_low_surrogate(units[i + 1])) {
        bytes += 4;
        i++;
      } else {
        bytes += 3;
      }
    } else {
      bytes += 3;
    }
    if (bytes > command_line_max_bytes) {
      console_printf(CONSOLE_ERROR "Command line is too long: truncated to %d bytes\n", cut);
      return cut;
    }
  }
  return bytes;
}

}  // namespace

char* convert_load_options(const EfiLoadedImageProtocol* image, uint32_t* size) {
  const char16_t* units = static_cast<const char16_t*>(image->LoadOptions);
  uint32_t unit_count = image->LoadOptionsSize / 2;  // an odd last byte is dropped
  uint32_t bytes = units == nullptr ? 0 : count_command_line_bytes(units, unit_count);

  void* memory;
  if (boot_services()->AllocatePool(EfiLoaderData, bytes + 1, &memory) != EFI_SUCCESS) return nullptr;
  char* command_line = static_cast<char*>(memory);
  if (bytes == 0)
    command_line[0] = 0;
  else
    format_snprintf(command_line, bytes + 1, "%.*ls", static_cast<int>(bytes), units);
  *size = bytes + 1;
  return command_line;
}
