#include "tools/unxz/stream_index.hpp"

#include <cstring>

#include "unpack/unpack.hpp"

namespace {

constexpr size_t stream_header_size = 12;
constexpr size_t stream_footer_size = 12;
constexpr size_t smallest_index_size = 8;  // indicator, count 0, padding, CRC32
const uint8_t header_magic[6] = {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00};

// A footer whose CRC32 holds by chance is rare, but a crafted input can hold one
// every few bytes, each claiming an Index that reaches back to the start. Reading
// only the Indexes of the last few such footers keeps the scan to a few passes over
// the input; past them the hint is given up and the decoder still decides.
constexpr int most_indexes_read = 16;

uint32_t le32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint32_t crc32_of(const uint8_t* bytes, size_t count) {
  return xzd_crc32_update(0, bytes, (uint32_t)count);
}

// One multibyte integer from bytes[pos..end): at most 9 bytes, and a last byte of
// 0x00 only as the first.
bool read_multibyte(const uint8_t* bytes, size_t& pos, size_t end, uint64_t& value) {
  value = 0;
  for (unsigned shift = 0; shift < 63; shift += 7) {
    if (pos >= end) return false;
    uint8_t b = bytes[pos++];
    value |= (uint64_t)(b & 0x7F) << shift;
    if (b < 0x80) return b != 0 || shift == 0;
  }
  return false;
}

// The footer that ends at input[end]: the size of the Index before it, or 0 when
// the bytes there are not a footer or its Index cannot fit after a stream header.
uint64_t footer_index_size(const uint8_t* input, size_t end) {
  if (end < stream_header_size + smallest_index_size + stream_footer_size) return 0;
  const uint8_t* footer = input + end - stream_footer_size;
  if (footer[10] != 0x59 || footer[11] != 0x5A) return 0;
  if (crc32_of(footer + 4, 6) != le32(footer)) return 0;
  const uint64_t index_size = ((uint64_t)le32(footer + 4) + 1) * 4;
  if (index_size < smallest_index_size || index_size > end - stream_header_size - stream_footer_size)
    return 0;
  return index_size;
}

// The Index of index_size bytes that ends where the footer at input[end] begins.
bool read_index(const uint8_t* input, size_t end, uint64_t index_size, StreamEnd* found) {
  const size_t index = end - stream_footer_size - (size_t)index_size;
  const size_t index_crc = end - stream_footer_size - 4;
  if (crc32_of(input + index, index_crc - index) != le32(input + index_crc)) return false;

  size_t pos = index;
  uint64_t count;
  if (input[pos++] != 0x00 || !read_multibyte(input, pos, index_crc, count)) return false;
  uint64_t blocks_size = 0;
  uint64_t unpacked = 0;
  for (uint64_t i = 0; i < count; i++) {
    uint64_t unpadded, size;
    if (!read_multibyte(input, pos, index_crc, unpadded)) return false;
    if (!read_multibyte(input, pos, index_crc, size)) return false;
    // No block is larger than the input and there are fewer records than input
    // bytes, so the sum of the blocks cannot wrap.
    if (unpadded == 0 || unpadded > end) return false;
    if (size > UINT64_MAX - unpacked) return false;
    blocks_size += (unpadded + 3) & ~(uint64_t)3;
    unpacked += size;
  }
  if (index_crc - pos > 3) return false;
  for (; pos < index_crc; pos++) {
    if (input[pos] != 0x00) return false;
  }
  if (blocks_size > index - stream_header_size) return false;
  found->unpacked = unpacked;
  found->start = index - (size_t)blocks_size - stream_header_size;
  found->flags[0] = input[end - 4];
  found->flags[1] = input[end - 3];
  return true;
}

}  // namespace

bool read_stream_end(const uint8_t* input, size_t end, StreamEnd* found) {
  const uint64_t index_size = footer_index_size(input, end);
  return index_size != 0 && read_index(input, end, index_size, found);
}

bool read_stream_unpacked_size(const uint8_t* input, size_t size, uint64_t* unpacked,
                               StreamIndexScan* scan) {
  const size_t smallest_stream = stream_header_size + smallest_index_size + stream_footer_size;
  if (size < smallest_stream || std::memcmp(input, header_magic, sizeof header_magic) != 0)
    return false;
  int indexes_left = most_indexes_read;
  for (size_t end = size; end >= smallest_stream && indexes_left > 0; end--) {
    if (input[end - 2] != 0x59 || input[end - 1] != 0x5A) continue;
    const uint64_t index_size = footer_index_size(input, end);
    // The footer repeats the header's flags.
    if (index_size == 0 || input[end - 4] != input[6] || input[end - 3] != input[7]) continue;
    indexes_left--;
    if (scan != nullptr) scan->index_bytes_read += index_size;
    StreamEnd found;
    if (read_index(input, end, index_size, &found) && found.start == 0) {
      *unpacked = found.unpacked;
      return true;
    }
  }
  return false;
}
