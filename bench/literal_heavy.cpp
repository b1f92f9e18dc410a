#include "literal_heavy.hpp"

#include "bench_rng.hpp"

std::vector<uint8_t> make_literal_heavy(size_t size, uint32_t seed) {
  BenchRng r{0xD1B54A32D192ED03ull ^ seed};
  std::vector<uint8_t> v;
  v.reserve(size);
  while (v.size() < size) {
    if (v.size() > 64 && r.below(64) == 0) {
      // A rare short repeat from close by.
      size_t from = v.size() - 1 - r.below(64);
      for (uint32_t n = 3 + r.below(6); n > 0; n--) v.push_back(v[from++]);
      continue;
    }
    // Smaller values are likelier: each halving of the range is taken with
    // probability 3/4, so the high bits are mostly 0 and the low ones carry the data.
    uint32_t range = 256;
    while (range > 2 && (r.next() & 3)) range >>= 1;
    v.push_back((uint8_t)r.below(range));
  }
  v.resize(size);
  return v;
}
