// orvane-unxz's reading of the unpacked size from a stream's Index, backwards from
// the input's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "builder.hpp"
#include "tools/unxz/stream_index.hpp"

namespace {

BlockPlan stored_block(const Bytes& data) {
  BlockPlan b;
  b.header_body = lzma2_header(0);
  b.lzma2 = lzma2_stored(data, true);
  b.lzma2.push_back(0x00);
  b.plain = data;
  return b;
}

// The Index CRC32 after a test changed the Index.
Bytes reseal_index(StreamLayout& l) {
  const size_t crc_at = l.footer_start - 4;
  uint32_t crc = reference_crc32(l.bytes.data() + l.index_start, crc_at - l.index_start);
  for (int i = 0; i < 4; i++) l.bytes[crc_at + i] = (uint8_t)(crc >> (8 * i));
  return l.bytes;
}

Bytes with(Bytes s, const Bytes& tail) {
  s.insert(s.end(), tail.begin(), tail.end());
  return s;
}

struct Case {
  const char* name;
  std::function<Bytes()> input;
  bool found;
  uint64_t unpacked;  // when found
};

const Case cases[] = {
    {"XzStream", [] { return xz_compress(make_text(100000, 1), "--check=crc32"); }, true, 100000},
    {"XzBlocks",
     [] { return xz_compress(make_text(100000, 2), "--check=none --block-size=30000"); }, true,
     100000},
    {"NoBlocks", [] { return build_stream(1, {}).bytes; }, true, 0},
    {"ImagePayloadWithSizeWord",
     [] { return with(xz_compress(Bytes(5000, 'x'), "--check=crc32"), {0x88, 0x13, 0, 0}); }, true,
     5000},
    // The first stream is the one decoded; the footer at the end is the second one's.
    {"TwoStreamsGiveTheFirst",
     [] {
       return with(xz_compress(Bytes(700, 'a'), "--check=crc32"),
                   xz_compress(Bytes(900, 'b'), "--check=crc32"));
     },
     true, 700},
    {"FooterInTheTrailingBytesOnly",
     [] {
       // A stream cut before its footer, followed by another stream's end: that
       // footer and Index do not end where a stream starting at byte 0 would.
       Bytes s = build_stream(1, {stored_block(Bytes(100, 'c'))}).bytes;
       Bytes other = build_stream(1, {stored_block(Bytes(300, 'd'))}).bytes;
       s.resize(s.size() - 12);
       return with(s, Bytes(other.end() - 24, other.end()));
     },
     false, 0},
    {"Truncated",
     [] {
       Bytes s = xz_compress(make_text(10000, 3), "--check=crc32");
       s.pop_back();
       return s;
     },
     false, 0},
    {"NotXz", [] { return Bytes(64, 'Y'); }, false, 0},
    {"TooShort", [] { return Bytes{0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00}; }, false, 0},
    {"FooterCrc",
     [] {
       Bytes s = build_stream(1, {stored_block(Bytes(10, 'e'))}).bytes;
       s[s.size() - 12] ^= 1;
       return s;
     },
     false, 0},
    {"FooterFlagsUnlikeTheHeader",
     [] {
       StreamLayout l = build_stream(1, {stored_block(Bytes(10, 'e'))});
       l.bytes[l.footer_start + 9] = 0;
       fix_footer_crc(l.bytes, l.footer_start);
       return l.bytes;
     },
     false, 0},
    {"BackwardSizeTooLarge",
     [] {
       StreamLayout l = build_stream(1, {stored_block(Bytes(10, 'e'))});
       l.bytes[l.footer_start + 4] += 1;
       fix_footer_crc(l.bytes, l.footer_start);
       return l.bytes;
     },
     false, 0},
    {"BackwardSizeBeyondTheInput",
     [] {
       StreamLayout l = build_stream(1, {stored_block(Bytes(10, 'e'))});
       l.bytes[l.footer_start + 7] = 0x40;
       fix_footer_crc(l.bytes, l.footer_start);
       return l.bytes;
     },
     false, 0},
    {"BackwardSizeBelowTheSmallestIndex",
     [] {
       // Four zero bytes would pass as an Index CRC32 over nothing.
       Bytes s = build_stream(1, {}).bytes;
       std::fill(s.begin() + 12, s.begin() + 20, 0);
       s[24] = 0;
       fix_footer_crc(s, 20);
       return s;
     },
     false, 0},
    {"IndexCrc",
     [] {
       StreamLayout l = build_stream(1, {stored_block(Bytes(10, 'e'))});
       l.bytes[l.footer_start - 1] ^= 0x80;
       return l.bytes;
     },
     false, 0},
    {"IndexRecordCountOff",
     [] {
       StreamLayout l = build_stream(1, {stored_block(Bytes(10, 'e')), stored_block(Bytes(20, 'f'))});
       l.bytes[l.index_start + 1] = 1;  // the second record is left as padding that is not zero
       return reseal_index(l);
     },
     false, 0},
    {"IndexUnpaddedSizeOff",
     [] {
       StreamLayout l = build_stream(1, {stored_block(Bytes(10, 'e')), stored_block(Bytes(20, 'f'))});
       l.bytes[l.index_start + 2] += 4;  // the blocks would end 4 bytes later
       return reseal_index(l);
     },
     false, 0},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class StreamIndex : public testing::TestWithParam<Case> {};

TEST_P(StreamIndex, ReadsTheUnpackedSizeOrRefuses) {
  xzd_crc32_fill_table();
  const Bytes input = GetParam().input();
  uint64_t unpacked = 12345;
  EXPECT_EQ(read_stream_unpacked_size(input.data(), input.size(), &unpacked), GetParam().found);
  if (GetParam().found) {
    EXPECT_EQ(unpacked, GetParam().unpacked);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamIndex, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// A crafted input: a stream header, filler, then a footer every 12 bytes over the
// second half, each with a valid CRC32 and the header's flags and each claiming an
// Index that reaches back to the header. The scan's reading of Indexes must stay
// within a few passes over the input, whatever its size.
Bytes footers_claiming_everything(size_t size) {
  Bytes input = build_stream(1, {}).bytes;
  input.resize(12);  // the header alone
  input.resize(size / 2, 'f');
  while (input.size() + 12 <= size) {
    const size_t end = input.size() + 12;
    const uint32_t backward = (uint32_t)((end - 24) / 4 - 1);
    Bytes footer = {0, 0, 0, 0, (uint8_t)backward, (uint8_t)(backward >> 8),
                    (uint8_t)(backward >> 16), (uint8_t)(backward >> 24), 0x00, 0x01, 0x59, 0x5A};
    const size_t at = input.size();
    input.insert(input.end(), footer.begin(), footer.end());
    fix_footer_crc(input, at);
  }
  return input;
}

TEST(StreamIndexScan, ReadsIndexesInAFewPassesOverTheInput) {
  xzd_crc32_fill_table();
  for (size_t size : {100000u, 400000u}) {
    const Bytes input = footers_claiming_everything(size);
    StreamIndexScan scan;
    uint64_t unpacked = 0;
    EXPECT_FALSE(read_stream_unpacked_size(input.data(), input.size(), &unpacked, &scan)) << size;
    EXPECT_GT(scan.index_bytes_read, 0u) << size;
    EXPECT_LE(scan.index_bytes_read, 16 * (uint64_t)input.size()) << size;
  }
  // A real stream behind a few such footers is still found.
  Bytes stream = xz_compress(make_text(5000, 4), "--check=crc32");
  const Bytes crafted = footers_claiming_everything(200);
  stream.insert(stream.end(), crafted.begin() + 12 + 88, crafted.end());
  uint64_t unpacked = 0;
  EXPECT_TRUE(read_stream_unpacked_size(stream.data(), stream.size(), &unpacked));
  EXPECT_EQ(unpacked, 5000u);
}

}  // namespace
