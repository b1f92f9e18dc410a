// The Index of an XZ stream, read from the stream's end before decoding, so that the
// tool can size its output. It is only a hint: the decoder verifies everything.
#pragma once

#include <cstddef>
#include <cstdint>

// Looks backwards from the input's end for the stream's footer (bytes after the
// footer are allowed) and reads the Index before it. True, with the sum of the
// blocks' unpacked sizes, when a well-formed footer and Index end exactly where a
// stream that starts at the input's first byte and holds those blocks would end.
// Needs the CRC32 table (xzd_crc32_fill_table).
bool read_stream_unpacked_size(const uint8_t* input, size_t size, uint64_t* unpacked);
