// The bytes of the test RAM disk, shared by the application that offers it and the
// system test that checks what the kernel found: no run of them repeats within a
// page, so a shifted or truncated copy shows.
#ifndef ORVANE_TESTS_EFIAPP_RAMDISK_PATTERN_HPP
#define ORVANE_TESTS_EFIAPP_RAMDISK_PATTERN_HPP

#include <stdint.h>

namespace efiapp {

inline uint8_t ramdisk_byte(uint32_t offset) {
  return static_cast<uint8_t>((offset * 7u) ^ (offset >> 8) ^ (offset >> 16) ^ 0xA5u);
}

}  // namespace efiapp

#endif
