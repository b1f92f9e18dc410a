// Byte-copy helpers of the decoder. The image provides memcpy, memmove and memset;
// the builtins reach them without a hosted <string.h>.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define XZD_INLINE inline __attribute__((always_inline))

static XZD_INLINE void xzd_copy_bytes(void* dst, const void* src, size_t n) {
  __builtin_memcpy(dst, src, n);
}

static XZD_INLINE void xzd_move_bytes(void* dst, const void* src, size_t n) {
  __builtin_memmove(dst, src, n);
}

static XZD_INLINE void xzd_zero_bytes(void* dst, size_t n) {
  __builtin_memset(dst, 0, n);
}

static XZD_INLINE uint32_t xzd_min32(uint32_t a, uint32_t b) { return a < b ? a : b; }

static XZD_INLINE uint32_t xzd_get_le32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// A little-endian word as loaded from memory, in host order (and back: the same swap).
static XZD_INLINE uint32_t xzd_from_le32(uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return __builtin_bswap32(v);
#else
  return v;
#endif
}
