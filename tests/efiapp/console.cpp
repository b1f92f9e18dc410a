// The application's console lines, written to the firmware's ConOut in UTF-16.
#include <stdarg.h>

#include "tests/efiapp/app.hpp"

namespace efiapp {
namespace {

class LineWriter {
public:
  void put(char c) {
    if (c == '\n') put_unit(u'\r');
    put_unit(static_cast<char16_t>(static_cast<uint8_t>(c)));
  }
  void put(const char* text) {
    while (*text != 0) put(*text++);
  }
  void put_hex32(uint32_t value) {
    put("0x");
    for (int shift = 28; shift >= 0; shift -= 4) put("0123456789ABCDEF"[(value >> shift) & 0xF]);
  }
  void put_decimal(uint32_t value) {
    char digits[10];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0) put(digits[--count]);
  }
  void flush() {
    if (count_ == 0) return;
    units_[count_] = 0;
    firmware->ConOut->OutputString(firmware->ConOut, units_);
    count_ = 0;
  }

private:
  void put_unit(char16_t unit) {
    if (count_ == capacity) flush();
    units_[count_++] = unit;
  }
  static constexpr uint32_t capacity = 127;
  char16_t units_[capacity + 1];
  uint32_t count_ = 0;
};

}  // namespace

void say(const char* format, ...) {
  LineWriter out;
  out.put("EFIAPP: ");
  va_list args;
  va_start(args, format);
  for (const char* p = format; *p != 0; p++) {
    if (*p != '%' || p[1] == 0) {
      out.put(*p);
      continue;
    }
    switch (*++p) {
    case 's': out.put(va_arg(args, const char*)); break;
    case 'u': out.put_decimal(va_arg(args, uint32_t)); break;
    case 'X': out.put_hex32(va_arg(args, uint32_t)); break;
    default: out.put(*p); break;
    }
  }
  va_end(args);
  out.put('\n');
  out.flush();
}

}  // namespace efiapp
