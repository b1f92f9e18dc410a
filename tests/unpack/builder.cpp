/*
 * Assembles XZ streams for the tests: small helpers encode the pieces of a BlockPlan, and
 * build_stream frames them with stream header, padding, checks, Index and footer. Packed data is
 * copied unexamined, so a test can plant invalid chunks in it. The fix functions recompute a CRC32
 * in place, both during building and on a finished stream.
 */
#include "builder.hpp"

// Seven bits go into each byte, lowest first, with 0x80 marking that more follow: 300 becomes AC
// 02, and 0 is the single byte 00.
Bytes vli(uint64_t value) {
  Bytes out;
  while (value >= 0x80) {
    out.push_back((uint8_t)(value | 0x80));
    value >>= 7;
  }
  out.push_back((uint8_t)value);
  return out;
}

// The size field holds the length minus one, high byte first, so data must be 1 to 65536 bytes
// long. No end marker is appended; callers add it.
Bytes lzma2_stored(const Bytes& data, bool reset) {
  Bytes out = {(uint8_t)(reset ? 0x01 : 0x02), (uint8_t)((data.size() - 1) >> 8),
               (uint8_t)(data.size() - 1)};
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes lzma2_raw(const Bytes& data, const std::string& lzma2_options) {
  return xz_compress(data, "--format=raw --lzma2=" + lzma2_options);
}

Bytes lzma2_header(uint8_t dict_byte, bool arm) {
  Bytes body = {(uint8_t)(arm ? 0x01 : 0x00)};
  if (arm) body.insert(body.end(), {0x07, 0x00});
  body.insert(body.end(), {0x21, 0x01, dict_byte});
  return body;
}

static void put_crc(Bytes& s, size_t at, size_t from, size_t len) {
  uint32_t crc = reference_crc32(s.data() + from, len);
  for (int i = 0; i < 4; i++) s[at + i] = (uint8_t)(crc >> (8 * i));
}

StreamLayout build_stream(uint8_t check, const std::vector<BlockPlan>& blocks) {
  StreamLayout l;
  Bytes& s = l.bytes;
  s = {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00, 0x00, check, 0, 0, 0, 0};
  fix_header_crc(s);
  Bytes records;
  for (const BlockPlan& b : blocks) {
    l.block_starts.push_back(s.size());
    // Size byte, body and CRC32, rounded up to 4: a 4-byte body gives 9, hence 12, stored as 2.
    // extra_padding must itself be a multiple of 4.
    size_t header_size = (1 + b.header_body.size() + 4 + 3) / 4 * 4 + b.extra_padding;
    s.push_back((uint8_t)(header_size / 4 - 1));
    s.insert(s.end(), b.header_body.begin(), b.header_body.end());
    s.resize(l.block_starts.back() + header_size - 4, 0);
    s.resize(s.size() + 4);
    fix_block_header_crc(s, l.block_starts.back());
    s.insert(s.end(), b.lzma2.begin(), b.lzma2.end());
    while (s.size() % 4) s.push_back(0);
    if (check == 1) put_le32(s, reference_crc32(b.plain.data(), b.plain.size()));
    // The recorded size leaves out the padding that follows the packed data.
    Bytes u = vli(header_size + b.lzma2.size() + (check == 1 ? 4 : 0)), n = vli(b.plain.size());
    records.insert(records.end(), u.begin(), u.end());
    records.insert(records.end(), n.begin(), n.end());
  }
  l.index_start = s.size();
  s.push_back(0x00);
  Bytes count = vli(blocks.size());
  s.insert(s.end(), count.begin(), count.end());
  s.insert(s.end(), records.begin(), records.end());
  while ((s.size() - l.index_start) % 4) s.push_back(0);
  put_le32(s, reference_crc32(s.data() + l.index_start, s.size() - l.index_start));
  // The Index is measured with its CRC32, in four-byte units less one.
  uint32_t backward = (uint32_t)((s.size() - l.index_start) / 4 - 1);
  l.footer_start = s.size();
  s.resize(s.size() + 4);
  put_le32(s, backward);
  s.insert(s.end(), {0x00, check, 0x59, 0x5A});
  fix_footer_crc(s, l.footer_start);
  return l;
}

void fix_header_crc(Bytes& s) { put_crc(s, 8, 6, 2); }

void fix_block_header_crc(Bytes& s, size_t start) {
  size_t size = ((size_t)s[start] + 1) * 4;
  put_crc(s, start + size - 4, start, size - 4);
}

void fix_footer_crc(Bytes& s, size_t footer_start) { put_crc(s, footer_start, footer_start + 4, 6); }
