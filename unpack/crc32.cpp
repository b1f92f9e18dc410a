// CRC-32 of the XZ format (IEEE 802.3, reflected), one table step per byte.
//
// A long run is cut into four segments whose CRC registers are stepped side by side
// (four independent dependency chains instead of one), then joined: the register
// after segment A followed by B is reg(A) * x^(8 |B|) mod P, xor the register of B
// started from zero. On A32, where the boot path pays per instruction rather than
// per chain, one aligned word load feeds four steps instead.
#include "unpack/unpack.hpp"
#include "unpack/mem.hpp"

namespace {

constexpr uint32_t polynomial = 0xEDB88320u;
constexpr uint32_t poly_one = 0x80000000u;  // the polynomial 1, in reflected form
constexpr uint32_t split_threshold = 1024;

inline uint32_t step(const uint32_t* table, uint32_t reg, uint8_t byte) {
  return table[(reg ^ byte) & 0xFF] ^ (reg >> 8);
}

uint32_t run(const uint32_t* table, uint32_t reg, const uint8_t* bytes, uint32_t count) {
  while (count-- > 0) reg = step(table, reg, *bytes++);
  return reg;
}

#if !defined(__arm__)
// a * b mod P, both in reflected form.
uint32_t multiply_mod_p(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t bit = poly_one; bit != 0; bit >>= 1) {
    if (a & bit) product ^= b;
    b = (b >> 1) ^ (polynomial & (0u - (b & 1)));
  }
  return product;
}

// x^(8 n) mod P: the effect of n zero bytes on a register.
uint32_t zero_bytes_operator(uint32_t n) {
  uint32_t result = poly_one;
  uint32_t square = poly_one >> 8;  // x^8
  for (; n != 0; n >>= 1) {
    if (n & 1) result = multiply_mod_p(result, square);
    square = multiply_mod_p(square, square);
  }
  return result;
}
#endif

}  // namespace

extern "C" {

uint32_t crc32_lookup[256];

void xzd_crc32_fill_table(void) {
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (polynomial & (0u - (c & 1)));
    crc32_lookup[i] = c;
  }
}

uint32_t xzd_crc32_update(uint32_t crc, const uint8_t* bytes, uint32_t count) {
  const uint32_t* table = crc32_lookup;
  uint32_t reg = ~crc;
#if defined(__arm__)
  for (; count > 0 && ((uintptr_t)bytes & 3) != 0; count--) reg = step(table, reg, *bytes++);
  for (; count >= 4; count -= 4, bytes += 4) {
    uint32_t word;
    xzd_copy_bytes(&word, __builtin_assume_aligned(bytes, 4), 4);
    reg = table[(reg ^ word) & 0xFF] ^ (reg >> 8);
    reg = table[(reg ^ (word >> 8)) & 0xFF] ^ (reg >> 8);
    reg = table[(reg ^ (word >> 16)) & 0xFF] ^ (reg >> 8);
    reg = table[(reg ^ (word >> 24)) & 0xFF] ^ (reg >> 8);
  }
  return ~run(table, reg, bytes, count);
#else
  if (count < split_threshold) return ~run(table, reg, bytes, count);

  // Segment 0 takes the remainder so that the other three have one length.
  const uint32_t len = count / 4;
  const uint8_t* p0 = bytes;
  const uint8_t* p1 = bytes + count - 3 * len;
  const uint8_t* p2 = p1 + len;
  const uint8_t* p3 = p2 + len;
  reg = run(table, reg, p0, count - 4 * len);
  uint32_t r1 = 0, r2 = 0, r3 = 0;
  for (uint32_t i = 0; i < len; i++) {
    reg = step(table, reg, p0[count - 4 * len + i]);
    r1 = step(table, r1, p1[i]);
    r2 = step(table, r2, p2[i]);
    r3 = step(table, r3, p3[i]);
  }
  const uint32_t shift = zero_bytes_operator(len);
  reg = multiply_mod_p(reg, shift) ^ r1;
  reg = multiply_mod_p(reg, shift) ^ r2;
  reg = multiply_mod_p(reg, shift) ^ r3;
  return ~reg;
#endif
}

}  // extern "C"
