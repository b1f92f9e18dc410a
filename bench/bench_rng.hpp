// The benchmark payloads' random source: a xorshift generator, so that a seed
// always gives the same payload.
#pragma once

#include <cstdint>

struct BenchRng {
  uint64_t s;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return (uint32_t)(s >> 11);
  }
  uint32_t below(uint32_t n) { return next() % n; }
  // Biased towards small values, as register numbers and offsets are in real code.
  uint32_t low(uint32_t n) {
    uint32_t a = below(n), b = below(n);
    return a < b ? a : b;
  }
};
