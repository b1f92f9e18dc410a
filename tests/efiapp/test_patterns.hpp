// The bytes that the application's scenarios hand to the image, shared with the
// system tests that check what the kernel received: each source has its own
// sequence, so a byte from the wrong source, a shifted or a truncated copy shows.
#ifndef ORVANE_TESTS_EFIAPP_TEST_PATTERNS_HPP
#define ORVANE_TESTS_EFIAPP_TEST_PATTERNS_HPP

#include <stdint.h>

namespace efiapp {

// The RAM disk of the LoadFile2 provider.
inline uint8_t ramdisk_byte(uint32_t offset) {
  return static_cast<uint8_t>((offset * 7u) ^ (offset >> 8) ^ (offset >> 16) ^ 0xA5u);
}

// What the application's RNG protocol returns, from the first byte of each call.
inline uint8_t rng_byte(uint32_t offset) { return static_cast<uint8_t>(offset * 3u + 0xC1u); }

// The seed bytes of the earlier loader's record that the application installs.
inline uint8_t earlier_seed_byte(uint32_t offset) {
  return static_cast<uint8_t>((offset * 5u + 0x11u) ^ (offset >> 8));
}

}  // namespace efiapp

#endif
