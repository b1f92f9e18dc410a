// libFuzzer target: the XZ stream decoder over arbitrary input with a bounded
// output, in single-call mode and in multi-call mode (dictionary from the arena)
// with input and output slices chosen by a hash of the input. Both modes must agree
// where both finish, and single-call mode must give back its counts on failure.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "unpack/unpack.hpp"

namespace {

constexpr uint32_t output_bound = 1u << 20;
constexpr uint32_t dict_max = 1u << 20;
constexpr size_t arena_size = 64 * 1024 + dict_max + 64;

uint8_t* arena_memory() {
  static uint8_t* memory = new uint8_t[arena_size];
  return memory;
}

void use_arena() {
  arena_start = reinterpret_cast<uintptr_t>(arena_memory());
  arena_limit = arena_start + arena_size;
  arena_cursor = 0;
  arena_live_count = 0;
}

XzResult single_call(const uint8_t* in, size_t size, std::vector<uint8_t>& out) {
  use_arena();
  XzStreamState* state = xzd_state_create(xzd_mode_single_call, 0);
  // An output of exactly the bound, so that the sanitizers see a write past it.
  std::unique_ptr<uint8_t[]> room(new uint8_t[output_bound]);
  XzBufferDesc buf = {in, 0, (uint32_t)size, room.get(), 0, output_bound};
  XzResult r = xzd_stream_decode(state, &buf);
  xzd_state_release(state);
  if (r != result_complete && (buf.in_used != 0 || buf.out_used != 0)) std::abort();
  if (arena_live_count != 0) std::abort();
  out.assign(room.get(), room.get() + buf.out_used);
  return r;
}

XzResult multi_call(const uint8_t* in, size_t size, uint32_t in_slice, uint32_t out_slice,
                    std::vector<uint8_t>& out) {
  use_arena();
  XzStreamState* state = xzd_state_create(xzd_mode_multi_call, dict_max);
  XzBufferDesc buf = {in, 0, 0, nullptr, 0, 0};
  XzResult r;
  do {
    std::unique_ptr<uint8_t[]> slice(new uint8_t[out_slice]);
    buf.in_size = (uint32_t)(size - buf.in_used < in_slice ? size : buf.in_used + in_slice);
    buf.out_ptr = slice.get();
    buf.out_used = 0;
    buf.out_size = out_slice;
    r = xzd_stream_decode(state, &buf);
    out.insert(out.end(), slice.get(), slice.get() + buf.out_used);
  } while (r == result_need_more && out.size() <= output_bound);
  xzd_state_release(state);
  if (arena_live_count != 0) std::abort();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Slice sizes from a hash of the input, so that seeds stay whole streams.
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; i++) hash = (hash ^ data[i]) * 16777619u;
  const uint32_t in_slice = 1 + (hash & 0xFF) % 97 * 13;
  const uint32_t out_slice = 1 + (hash >> 8 & 0xFF) % 89 * 23;
  // The stream in an allocation of exactly its size.
  std::unique_ptr<uint8_t[]> stream(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(stream.get(), data, size);
  xzd_crc32_fill_table();

  std::vector<uint8_t> single, multi;
  XzResult r1 = single_call(stream.get(), size, single);
  XzResult r2 = multi_call(stream.get(), size, in_slice, out_slice, multi);

  // Multi-call mode takes its dictionary from the arena up to dict_max, so it may stop
  // there on a stream that single-call mode finishes (any xz -6 output). Otherwise it
  // finishes what single-call mode finishes, with the same bytes.
  const bool multi_hit_its_limit = r2 == result_dict_over_limit || r2 == result_out_of_memory;
  if (r1 == result_complete && !multi_hit_its_limit) {
    if (r2 != result_complete || multi != single) std::abort();
  }
  return 0;
}
