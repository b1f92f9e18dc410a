// The Index of an XZ stream, read from the stream's end before decoding, so that the
// tool can size its output. It is only a hint: the decoder verifies everything.
#pragma once

#include <cstddef>
#include <cstdint>

// What a well-formed footer and the Index before it tell of their stream.
struct StreamEnd {
  uint64_t unpacked;  // the sum of the blocks' unpacked sizes
  size_t start;       // where the stream header must stand for the blocks to fit
  uint8_t flags[2];   // the stream flags, which the header repeats
};

// True when input[0, end) ends with a footer whose CRC32 holds and an Index whose
// CRC32, records and padding hold, and the header and the blocks that the Index
// lists fit before it. Reads only the footer and the Index. Needs the CRC32 table
// (xzd_crc32_fill_table).
bool read_stream_end(const uint8_t* input, size_t end, StreamEnd* found);

// The work of one scan, for the tests of its cost.
struct StreamIndexScan {
  uint64_t index_bytes_read = 0;
};

// Looks backwards from the input's end for the stream's footer (bytes after the
// footer are allowed) and reads the Index before it. True, with the sum of the
// blocks' unpacked sizes, when a well-formed footer and Index end exactly where a
// stream that starts at the input's first byte and holds those blocks would end.
// Needs the CRC32 table (xzd_crc32_fill_table).
bool read_stream_unpacked_size(const uint8_t* input, size_t size, uint64_t* unpacked,
                               StreamIndexScan* scan = nullptr);
