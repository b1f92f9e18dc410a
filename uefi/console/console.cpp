// Levelled messages on the firmware console: formatted in UTF-8, written in UTF-16.
#include "uefi/console.hpp"

#include "uefi/console/format.hpp"

namespace {

constexpr uint32_t message_buffer_bytes = 256;
// The unit buffer is written out once it holds this many units; one character adds
// two at most, and the terminating 0 needs one more.
constexpr uint32_t unit_flush_count = 126;
constexpr uint32_t unit_buffer_units = 130;

uint32_t leading_ones(uint8_t byte) {
  uint32_t ones = 0;
  while (ones < 8 && (byte & (0x80u >> ones))) ones++;
  return ones;
}

// Decodes the UTF-8 sequence at text, or returns 0 when the byte does not start a
// valid, shortest sequence of 2 to 4 bytes. Reads no byte past a non-continuation.
uint32_t decode_utf8_sequence(const uint8_t* text, uint32_t* code_point) {
  uint32_t length = leading_ones(text[0]);
  if (length < 2 || length > 4) return 0;
  uint32_t value = text[0] & ((1u << (7 - length)) - 1);
  for (uint32_t k = 1; k < length; k++) {
    if ((text[k] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (text[k] & 0x3F);
  }
  if (value >= 0x110000 || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  uint32_t shortest = value < 0x800 ? 2 : value < 0x10000 ? 3 : 4;
  if (value < 0x80 || length != shortest) return 0;
  *code_point = value;
  return length;
}

}  // namespace

EfiStatus con_out_write_utf16(const char16_t* text) {
  EfiSimpleTextOutputProtocol* out = system_table_ref->ConOut;
  return out->OutputString(out, text);
}

void console_write_text(const char* text) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  char16_t units[unit_buffer_units];
  uint32_t count = 0;
  while (*p != 0) {
    uint32_t code_point;
    uint32_t length = decode_utf8_sequence(p, &code_point);
    if (length != 0) {
      p += length;
      if (code_point >= 0x10000) {
        units[count++] = static_cast<char16_t>(0xD800 + ((code_point - 0x10000) >> 10));
        units[count++] = static_cast<char16_t>(0xDC00 + (code_point & 0x3FF));
      } else {
        units[count++] = static_cast<char16_t>(code_point);
      }
    } else {
      // Anything else, a byte of a rejected sequence included, is one Latin-1 unit.
      if (*p == '\n') units[count++] = u'\r';
      units[count++] = static_cast<char16_t>(*p++);
    }
    if (count >= unit_flush_count || *p == 0) {
      units[count] = 0;
      con_out_write_utf16(units);
      count = 0;
    }
  }
}

int32_t console_printf(const char* format, ...) {
  int32_t level = console_level;
  const char* text = format;
  bool with_prefix = false;
  if (format[0] == '\x01' && format[1] >= '0' && format[1] <= '7') {
    if (format[1] - '0' >= level) return 0;
    text = format + 2;
    with_prefix = true;
  } else {
    if (level < 0) return 0;
    if (format[0] == '\x01' && format[1] == 'c') text = format + 2;
  }

  if (with_prefix) console_write_text("EFI stub: ");
  char buffer[message_buffer_bytes];
  va_list args;
  va_start(args, format);
  int32_t count = format_vsnprintf(buffer, sizeof(buffer), text, args);
  va_end(args);
  console_write_text(buffer);
  if (static_cast<uint32_t>(count) > message_buffer_bytes - 1) {
    console_write_text("[Message truncated]\n");
    return -1;
  }
  return count;
}

EfiStatus wait_key_or_timeout(uint32_t microseconds, EfiInputKey* key) {
  EfiSimpleTextInputProtocol* in = system_table_ref->ConIn;
  if (in == nullptr) return EFI_UNSUPPORTED;
  EfiBootServices* bs = boot_services();

  EfiEvent timer;
  EfiStatus status = bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer);
  if (status != EFI_SUCCESS) return status;
  status = bs->SetTimer(timer, TimerRelative, static_cast<uint64_t>(microseconds) * 10);
  if (status != EFI_SUCCESS) {
    bs->CloseEvent(timer);
    return status;
  }
  EfiEvent events[2];
  events[0] = in->WaitForKey;
  events[1] = timer;
  EfiUintn index = 0;
  status = bs->WaitForEvent(2, events, &index);
  if (status == EFI_SUCCESS) status = index != 0 ? EFI_TIMEOUT : in->ReadKeyStroke(in, key);
  bs->CloseEvent(timer);
  return status;
}
