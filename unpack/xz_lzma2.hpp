// LZMA2 chunk decoder, its dictionary and the LZMA symbol decoder beneath it.
#pragma once

#include "unpack/xz_buffer.hpp"

extern "C" {

// Range decoder. input/input_pos/input_limit are set by the LZMA2 layer before
// every run of the symbol loop.
struct XzRangeDecoder {
  uint32_t range;
  uint32_t code;
  uint32_t init_left;     // start bytes still to read
  const uint8_t* input;   // bytes that the symbol loop reads
  uint32_t input_pos;     // next byte to read
  uint32_t input_limit;   // no symbol starts beyond this index
};

// The dictionary. In single-call mode (mode 0) it is the output buffer itself;
// in multi-call mode (mode 2) a circular window taken from the arena.
struct XzDictionary {
  uint8_t* buffer;
  uint32_t flushed;      // window index up to which bytes went to the output
  uint32_t position;     // window index of the next byte to write
  uint32_t filled;       // valid bytes in the window
  uint32_t limit;        // window index at which the current pass stops
  uint32_t capacity;     // window length
  uint32_t window_size;  // dictionary size declared by the block header
  uint32_t window_max;   // largest window_size accepted (multi-call)
  uint32_t allocated;    // bytes of window now taken from the arena (mode 2)
  uint32_t mode;         // 0 single-call, 2 multi-call
};

enum : uint32_t {
  xzd_lzma_probability_count = 14134,
  xzd_lzma2_tail_size = 63,   // three times the input margin
  xzd_lzma2_input_margin = 21,
};

struct XzLzma2State {
  XzRangeDecoder rc;
  XzDictionary dict;
  uint32_t chunk_step;     // chunk parser step 0..8
  uint32_t next_step;      // step after the packed-size bytes: 5, 6 or 8
  uint32_t unpacked_left;  // unpacked bytes of the LZMA chunk still to produce
  uint32_t packed_left;    // packed bytes still to consume (stored: data bytes to copy)
  uint8_t dict_reset_pending;
  uint8_t props_pending;
  uint32_t rep0;
  uint32_t rep1;
  uint32_t rep2;
  uint32_t rep3;
  uint32_t lzma_state;     // 0..11; 0..6 means the last symbol was a literal
  uint32_t match_len;      // rest of a match cut off at the pass limit
  uint32_t lc;
  uint32_t lp_mask;
  uint32_t pb_mask;
  uint16_t probabilities[xzd_lzma_probability_count];
  uint32_t tail_fill;      // input bytes held in tail
  uint8_t tail[xzd_lzma2_tail_size];
};

// Prepares the state for a new block whose LZMA2 dictionary byte is dict_byte (<= 39).
void xzd_lzma2_reset(XzLzma2State* state, uint32_t dict_byte);

// Decodes as much of the block's LZMA2 data as the buffers allow.
XzResult xzd_lzma2_decode(XzLzma2State* state, XzBufferDesc* buf);

// LZMA symbol loop: fills the dictionary up to its limit while input_pos <= input_limit.
// False means corrupt data (a match distance outside the dictionary).
bool xzd_lzma_decode_symbols(XzLzma2State* state);

// LZMA state reset: state 0, distances 0, every probability 1024, range decoder reset.
void xzd_lzma_reset(XzLzma2State* state);

void xzd_rc_reset(XzRangeDecoder* rc);

}  // extern "C"
