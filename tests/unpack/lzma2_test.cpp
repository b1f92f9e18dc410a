// LZMA2 chunk rules: control bytes, properties, chunk sizes.
#include <gtest/gtest.h>

#include "builder.hpp"

namespace {

const Bytes text = make_text(3000, 50);

// The block's dictionary is 8 MiB (byte 22), that of xz's preset 6.
XzResult decode_block(const Bytes& lzma2, const Bytes& plain, Bytes* output = nullptr) {
  BlockPlan b;
  b.header_body = lzma2_header(22);
  b.lzma2 = lzma2;
  b.plain = plain;
  // Check None: the chunk rules, not the check, must decide.
  DecodeResult r = decode_single(build_stream(0, {b}).bytes, 1 << 20);
  if (output) *output = r.output;
  return r.result;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One LZMA chunk made by xz (control 0xE0: dictionary reset and properties), without
// the end marker.
Bytes lzma_chunk(const Bytes& data, const std::string& options = "preset=6") {
  Bytes raw = lzma2_raw(data, options);
  EXPECT_EQ(raw[0] & 0xE0, 0xE0);
  EXPECT_EQ(raw.back(), 0x00);
  raw.pop_back();
  return raw;
}

TEST(Lzma2, EndMarkerAlone) {
  Bytes out;
  EXPECT_EQ(decode_block({0x00}, {}, &out), result_complete);
  EXPECT_TRUE(out.empty());
}

TEST(Lzma2, FirstChunkMustResetTheDictionary) {
  Bytes chunk = lzma_chunk(text);
  EXPECT_EQ(decode_block(concat({chunk, {0x00}}), text), result_complete);
  EXPECT_EQ(decode_block(concat({lzma2_stored(text, true), {0x00}}), text), result_complete);
  EXPECT_EQ(decode_block(concat({lzma2_stored(text, false), {0x00}}), text), result_corrupt_data);
  for (uint8_t control : {0x80, 0x9F, 0xA0, 0xC0, 0xDF}) {
    Bytes c = chunk;
    c[0] = (uint8_t)(control | (c[0] & 0x1F));
    EXPECT_EQ(decode_block(concat({c, {0x00}}), text), result_corrupt_data) << (int)control;
  }
  for (uint8_t control : {0x03, 0x10, 0x7F})
    EXPECT_EQ(decode_block({0x01, 0x00, 0x00, 'a', control}, {}), result_corrupt_data) << (int)control;
}

TEST(Lzma2, PropertiesAfterAStoredDictionaryReset) {
  // The chunk was packed on its own: the stored bytes before it are below 0x20, so
  // that its first literal sees the same literal coder as after a previous byte 0.
  Bytes head = lzma2_stored(Bytes(100, 0x01), true);
  Bytes chunk = lzma_chunk(text);
  Bytes plain = concat({Bytes(100, 0x01), text});
  // 0xC0..0xDF: properties and a state reset, no second dictionary reset.
  Bytes c = chunk;
  c[0] = (uint8_t)(0xC0 | (c[0] & 0x1F));
  Bytes out;
  EXPECT_EQ(decode_block(concat({head, c, {0x00}}), plain, &out), result_complete);
  EXPECT_EQ(out, plain);
  // 0x80..0xBF: no properties after the reset.
  for (uint8_t control : {0x80, 0xA0}) {
    c[0] = (uint8_t)(control | (c[0] & 0x1F));
    EXPECT_EQ(decode_block(concat({head, c, {0x00}}), plain), result_corrupt_data);
  }
}

TEST(Lzma2, PropertiesByte) {
  const struct {
    const char* options;
    uint8_t props;
  } accepted[] = {{"preset=6", 0x5D}, {"preset=6,lc=3,lp=1,pb=0", 0x0C},
                  {"preset=6,lc=0,lp=0,pb=4", 180}, {"preset=6,lc=4,lp=0,pb=0", 0x04}};
  for (const auto& a : accepted) {
    Bytes chunk = lzma_chunk(text, a.options);
    ASSERT_EQ(chunk[5], a.props) << a.options;
    Bytes out;
    EXPECT_EQ(decode_block(concat({chunk, {0x00}}), text, &out), result_complete) << a.options;
    EXPECT_EQ(out, text);
  }
  Bytes chunk = lzma_chunk(text);
  for (uint8_t props : {225, 224, 0x0D, 255}) {
    chunk[5] = props;
    EXPECT_EQ(decode_block(concat({chunk, {0x00}}), text), result_corrupt_data) << (int)props;
  }
}

TEST(Lzma2, ChunkSizes) {
  // Packed sizes 1..4 cannot hold the five range-coder start bytes.
  for (uint8_t packed_minus_1 = 0; packed_minus_1 < 4; packed_minus_1++) {
    Bytes c = {0xE0, 0x00, 0x00, 0x00, packed_minus_1, 0x5D, 0, 0, 0, 0, 0, 0x00};
    EXPECT_EQ(decode_block(c, {}), result_corrupt_data) << (int)packed_minus_1;
  }
  // Packed size 5: the symbol loop runs on the zero-filled tail with no byte left,
  // and a literal's nine bits shrink the range below 2^24: it must read a byte that
  // the chunk does not have. The zeros of the tail would decode as a valid literal.
  Bytes out;
  EXPECT_EQ(decode_block({0xE0, 0x00, 0x00, 0x00, 0x04, 0x5D, 0, 0, 0, 0, 0, 0x00}, {0}, &out),
            result_corrupt_data);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(decode_block({0xE0, 0x00, 0x00, 0x00, 0x05, 0x5D, 0, 0, 0, 0, 0, 0, 0x00}, {0}, &out),
            result_complete);  // the sixth byte is the chunk's
  EXPECT_EQ(out, Bytes{0});

  Bytes big = make_incompressible(65536, 51);
  EXPECT_EQ(decode_block(concat({lzma2_stored(big, true), {0x00}}), big, &out), result_complete);
  EXPECT_EQ(out, big);

  Bytes chunk = lzma_chunk(text);
  uint32_t unpacked = ((chunk[0] & 0x1F) << 16 | chunk[1] << 8 | chunk[2]) + 1;
  ASSERT_EQ(unpacked, text.size());
  // Declared one byte short: the last symbol runs past the chunk's end.
  Bytes shorter = chunk;
  shorter[2] -= 1;
  EXPECT_EQ(decode_block(concat({shorter, {0x00}}), text), result_corrupt_data);
  // A packed byte left over when the unpacked size is reached.
  Bytes longer = chunk;
  uint32_t packed = (longer[3] << 8 | longer[4]) + 1;
  longer[3] = (uint8_t)(packed >> 8);
  longer[4] = (uint8_t)packed;
  longer.push_back(0x00);
  EXPECT_EQ(decode_block(concat({longer, {0x00}}), text), result_corrupt_data);
}

TEST(Lzma2, StoredChunkBetweenLzmaChunksKeepsTheState) {
  // xz over data that mixes text and noise emits LZMA chunks continued after stored
  // ones (controls 0x80..0xBF after 0x02).
  Bytes data;
  for (int i = 0; i < 6; i++) {
    Bytes part = i % 2 ? make_incompressible(80000, i) : make_text(120000, i);
    data.insert(data.end(), part.begin(), part.end());
  }
  Bytes raw = lzma2_raw(data, "preset=6");
  Bytes out;
  EXPECT_EQ(decode_block(raw, data, &out), result_complete);
  EXPECT_TRUE(out == data);
}

}  // namespace
