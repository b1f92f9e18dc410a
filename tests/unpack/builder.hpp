// Builds XZ streams field by field, so that tests can set any field (the CRC32s
// that cover it are computed afresh unless a test changes them afterwards).
#pragma once

#include "support.hpp"

Bytes vli(uint64_t value);                           // multibyte integer
Bytes lzma2_stored(const Bytes& data, bool reset);   // one stored chunk
Bytes lzma2_raw(const Bytes& data, const std::string& lzma2_options);  // xz --format=raw

struct BlockPlan {
  Bytes header_body;   // block flags, sizes, filter flags (padding and CRC32 are added)
  size_t extra_padding = 0;
  Bytes lzma2;         // the block's packed data
  Bytes plain;         // its unpacked data, for the check and the Index
};

// A block header body for LZMA2 alone (or behind the ARM branch filter).
Bytes lzma2_header(uint8_t dict_byte, bool arm = false);

struct StreamLayout {
  Bytes bytes;
  std::vector<size_t> block_starts;  // offset of each block header
  size_t index_start = 0;
  size_t footer_start = 0;
};

StreamLayout build_stream(uint8_t check, const std::vector<BlockPlan>& blocks);

// Rewrites the CRC32 of the stream flags, of a block header or of the footer after
// a test changed them.
void fix_header_crc(Bytes& s);
void fix_block_header_crc(Bytes& s, size_t block_start);
void fix_footer_crc(Bytes& s, size_t footer_start);
