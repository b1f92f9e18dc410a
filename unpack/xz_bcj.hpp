// ARM branch-call filter stage between the LZMA2 decoder and the caller's output.
#pragma once

#include "unpack/xz_lzma2.hpp"

extern "C" {

enum : uint32_t { xzd_bcj_filter_arm = 7, xzd_bcj_temp_size = 16 };

struct XzBcjState {
  uint32_t filter_id;
  XzResult lzma2_result;    // last result of the LZMA2 decoder in this block
  uint8_t single_call;
  uint32_t filter_pos;      // block offset of the first byte not yet converted
  uint8_t* saved_out_ptr;   // caller's output while LZMA2 decodes into temp
  uint32_t saved_out_used;
  uint32_t saved_out_size;
  uint32_t temp_filtered;   // converted bytes at the front of temp
  uint32_t temp_size;       // bytes held in temp
  uint8_t temp[xzd_bcj_temp_size];
};

void xzd_bcj_reset(XzBcjState* bcj);

// Converts the whole 4-byte groups of bytes[0..size) in place; returns the bytes covered.
uint32_t xzd_bcj_arm_decode(XzBcjState* bcj, uint8_t* bytes, uint32_t size);

void xzd_bcj_emit_filtered(XzBcjState* bcj, XzBufferDesc* buf);

XzResult xzd_bcj_run(XzBcjState* bcj, XzLzma2State* lzma2, XzBufferDesc* buf);

}  // extern "C"
