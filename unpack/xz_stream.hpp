// XZ container decoder: stream header, blocks, Index and footer.
#pragma once

#include "unpack/xz_bcj.hpp"

extern "C" {

enum : uint32_t {
  xzd_mode_single_call = 0,
  xzd_mode_multi_call = 2,
  xzd_header_buffer_size = 1024,
};

// Running digest of a list of blocks (as decoded, or as the Index lists them).
struct XzSizeDigest {
  uint64_t unpadded_sum;
  uint64_t unpacked_sum;
  uint32_t chain_crc;
};

struct XzStreamState {
  uint32_t step;            // 0..9, see xz_stream.cpp
  uint32_t bit_shift;       // multibyte integer shift, or CRC field byte offset in bits
  uint64_t multibyte_value;
  uint32_t in_start;        // in_used at the start of the current stretch
  uint32_t out_start;       // out_used at the start of the current block-data pass
  uint32_t crc32;           // block data CRC32, then Index CRC32
  uint32_t check_type;      // 0 none, 1 CRC32
  uint32_t mode;
  uint8_t stall_flag;       // multi-call: the last call made no progress
  uint64_t header_packed_size;    // all ones when absent
  uint64_t header_unpacked_size;  // all ones when absent
  uint32_t header_size;
  uint64_t block_packed;
  uint64_t block_unpacked;
  uint64_t block_count;
  XzSizeDigest block_digest;
  uint32_t index_step;      // 0 record count, 1 unpadded size, 2 unpacked size
  uint64_t index_size;
  uint64_t index_records_left;
  XzSizeDigest index_digest;
  uint32_t hbuf_fill;
  uint32_t hbuf_size;
  uint8_t hbuf[xzd_header_buffer_size];
  XzLzma2State* lzma2;
  XzBcjState* bcj;
  uint8_t bcj_active;
};

XzResult xzd_stream_decode(XzStreamState* state, XzBufferDesc* buf);

void xzd_stream_reset(XzStreamState* state);

// Gathers bytes into hbuf until hbuf_size are held; true (and hbuf_fill = 0) when full.
bool xzd_fill_header_buffer(XzStreamState* state, XzBufferDesc* buf);

// Reads one multibyte integer from bytes[*position..size) into multibyte_value.
XzResult xzd_read_multibyte_int(XzStreamState* state, const uint8_t* bytes,
                                uint32_t* position, uint32_t size);

// Counts the Index bytes [in_start, in_used) into index_size and the Index CRC32.
void xzd_index_account(XzStreamState* state, XzBufferDesc* buf);

}  // extern "C"
