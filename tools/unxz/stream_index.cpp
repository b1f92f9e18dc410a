#include "tools/unxz/stream_index.hpp"

#include <cstring>

#include "unpack/unpack.hpp"

namespace {

constexpr size_t stream_header_size = 12;
constexpr size_t stream_footer_size = 12;
constexpr size_t smallest_index_size = 8;  // indicator, count 0, padding, CRC32
const uint8_t header_magic[6] = {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00};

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

// The stream whose footer ends at input[end]: its unpacked size, or false when the
// bytes there are not a footer and Index that fit a stream starting at input[0].
bool stream_ending_at(const uint8_t* input, size_t end, uint64_t& unpacked) {
  const uint8_t* footer = input + end - stream_footer_size;
  if (footer[10] != 0x59 || footer[11] != 0x5A) return false;
  if (crc32_of(footer + 4, 6) != le32(footer)) return false;
  if (footer[8] != input[6] || footer[9] != input[7]) return false;  // the header's flags

  const uint64_t index_size = ((uint64_t)le32(footer + 4) + 1) * 4;
  if (index_size < smallest_index_size || index_size > end - stream_header_size - stream_footer_size)
    return false;
  const size_t index = end - stream_footer_size - (size_t)index_size;
  const size_t index_crc = end - stream_footer_size - 4;
  if (crc32_of(input + index, index_crc - index) != le32(input + index_crc)) return false;

  size_t pos = index;
  uint64_t count;
  if (input[pos++] != 0x00 || !read_multibyte(input, pos, index_crc, count)) return false;
  uint64_t blocks_size = 0;
  unpacked = 0;
  for (uint64_t i = 0; i < count; i++) {
    uint64_t unpadded, size;
    if (!read_multibyte(input, pos, index_crc, unpadded)) return false;
    if (!read_multibyte(input, pos, index_crc, size)) return false;
    // No block is larger than the input and there are fewer records than input
    // bytes, so for an input below 4 GiB the sum cannot wrap.
    if (unpadded == 0 || unpadded > end) return false;
    if (size > UINT64_MAX - unpacked) return false;
    blocks_size += (unpadded + 3) & ~(uint64_t)3;
    unpacked += size;
  }
  if (index_crc - pos > 3) return false;
  for (; pos < index_crc; pos++) {
    if (input[pos] != 0x00) return false;
  }
  return stream_header_size + blocks_size + index_size + stream_footer_size == end;
}

}  // namespace

bool read_stream_unpacked_size(const uint8_t* input, size_t size, uint64_t* unpacked) {
  const size_t smallest_stream = stream_header_size + smallest_index_size + stream_footer_size;
  if (size < smallest_stream || std::memcmp(input, header_magic, sizeof header_magic) != 0)
    return false;
  for (size_t end = size; end >= smallest_stream; end--) {
    if (input[end - 2] == 0x59 && input[end - 1] == 0x5A && stream_ending_at(input, end, *unpacked))
      return true;
  }
  return false;
}
