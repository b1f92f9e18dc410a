// CRC-32 of the XZ format (IEEE 802.3, reflected), one table step per byte.
#include "unpack/unpack.hpp"

extern "C" {

uint32_t crc32_lookup[256];

void xzd_crc32_fill_table(void) {
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int step = 0; step < 8; step++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    crc32_lookup[i] = c;
  }
}

uint32_t xzd_crc32_update(uint32_t crc, const uint8_t* bytes, uint32_t count) {
  const uint32_t* table = crc32_lookup;
  uint32_t c = ~crc;
  while (count >= 4) {
    c = table[(c ^ bytes[0]) & 0xFF] ^ (c >> 8);
    c = table[(c ^ bytes[1]) & 0xFF] ^ (c >> 8);
    c = table[(c ^ bytes[2]) & 0xFF] ^ (c >> 8);
    c = table[(c ^ bytes[3]) & 0xFF] ^ (c >> 8);
    bytes += 4;
    count -= 4;
  }
  while (count-- > 0) c = table[(c ^ *bytes++) & 0xFF] ^ (c >> 8);
  return ~c;
}

}  // extern "C"
