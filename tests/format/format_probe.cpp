// Runs the formatter's argument-layout cases on the target and prints one line per
// failure and a summary:
//   ORVANE-FORMAT fail format=<format> expected=<text> got=<text>
//   ORVANE-FORMAT cases=<n> failed=<n>
// The exit status is the number of failures (0: all passed).
#include <stdint.h>

#include "tests/kernel/console.hpp"
#include "tests/uefi/format_cases.hpp"

using testkernel::console_hex32;
using testkernel::console_puts;

namespace {

bool same_text(const char* a, const char* b, int32_t length) {
  for (int32_t i = 0; i < length; ++i)
    if (a[i] != b[i] || b[i] == '\0') return false;
  return b[length] == '\0';
}

}  // namespace

extern "C" uint32_t format_probe_main() {
  uint32_t failed = 0, cases = 0;
  for (const FormatCase& c : format_argument_cases) {
    ++cases;
    char buffer[128];
    const int32_t n = c.print(buffer, sizeof(buffer));
    if (n >= 0 && n < static_cast<int32_t>(sizeof(buffer)) && same_text(buffer, c.expected, n)) continue;
    ++failed;
    console_puts("ORVANE-FORMAT fail format=");
    console_puts(c.format);
    console_puts(" expected=");
    console_puts(c.expected);
    console_puts(" got=");
    console_puts(n >= 0 && n < static_cast<int32_t>(sizeof(buffer)) ? buffer : "(too long)");
    console_puts("\n");
  }
  console_puts("ORVANE-FORMAT cases=");
  console_hex32(cases);
  console_puts(" failed=");
  console_hex32(failed);
  console_puts("\n");
  return failed;
}
