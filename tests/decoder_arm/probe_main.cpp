// The decoder probe: runs the image's decoder, built for the processor, over the
// stream the host placed in RAM, in single-call mode and in multi-call mode through
// slices, and prints one line the host compares with its own build of the decoder:
//
//   ORVANE-DECODE single=R in=N out=N crc=X multi=R in=N out=N crc=X
//
// (R the XzResult, N counts in hex, X the CRC32 of the bytes produced).
#include "unpack/unpack.hpp"
#include "tests/decoder_arm/probe_params.h"

namespace {

volatile uint8_t* const uart_data = reinterpret_cast<volatile uint8_t*>(0x09000000);

void put_text(const char* s) {
  while (*s) *uart_data = (uint8_t)*s++;
}

void put_hex(uint32_t v) {
  for (int shift = 28; shift >= 0; shift -= 4) *uart_data = "0123456789abcdef"[(v >> shift) & 0xF];
}

void put_outcome(const char* mode, XzResult r, uint32_t in_used, uint32_t out, uint32_t crc) {
  put_text(mode);
  put_hex((uint32_t)r);
  put_text(" in=");
  put_hex(in_used);
  put_text(" out=");
  put_hex(out);
  put_text(" crc=");
  put_hex(crc);
}

void use_arena() {
  arena_start = PROBE_ARENA_ADDRESS;
  arena_limit = PROBE_ARENA_ADDRESS + PROBE_ARENA_SIZE;
  arena_cursor = 0;
  arena_live_count = 0;
}

uint32_t min32(uint32_t a, uint32_t b) { return a < b ? a : b; }

}  // namespace

extern "C" int probe_main() {
  const uint32_t* params = reinterpret_cast<const uint32_t*>(PROBE_PARAMS_ADDRESS);
  const uint32_t length = params[0], in_slice = params[1], out_slice = params[2];
  const uint8_t* input = reinterpret_cast<const uint8_t*>(PROBE_INPUT_ADDRESS);
  xzd_crc32_fill_table();

  use_arena();
  XzStreamState* state = xzd_state_create(xzd_mode_single_call, 0);
  if (state == nullptr) return 1;
  uint8_t* output = reinterpret_cast<uint8_t*>(PROBE_OUTPUT_ADDRESS);
  XzBufferDesc buf = {input, 0, length, output, 0, PROBE_OUTPUT_SIZE};
  XzResult r = xzd_stream_decode(state, &buf);
  xzd_state_release(state);
  put_outcome("ORVANE-DECODE single=", r, buf.in_used, buf.out_used,
              xzd_crc32_update(0, output, buf.out_used));

  use_arena();
  state = xzd_state_create(xzd_mode_multi_call, PROBE_DICT_MAX);
  if (state == nullptr) return 1;
  uint8_t* slice = reinterpret_cast<uint8_t*>(PROBE_SLICE_ADDRESS);
  uint32_t produced = 0, crc = 0;
  buf = {input, 0, 0, slice, 0, 0};
  do {
    buf.in_size = min32(length, buf.in_used + in_slice);
    buf.out_used = 0;
    buf.out_size = out_slice;
    r = xzd_stream_decode(state, &buf);
    crc = xzd_crc32_update(crc, slice, buf.out_used);
    produced += buf.out_used;
  } while (r == result_need_more && produced <= PROBE_OUTPUT_SIZE);
  xzd_state_release(state);
  put_outcome(" multi=", r, buf.in_used, produced, crc);
  put_text("\n");
  return arena_live_count == 0 ? 0 : 2;
}
