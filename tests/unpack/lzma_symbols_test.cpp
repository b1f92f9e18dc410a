// LZMA symbols written one by one (lzma_writer.hpp): distance bounds, matches at the
// chunk end, state and distances across chunks, the range coder's end value.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "builder.hpp"
#include "lzma_writer.hpp"

namespace {

const char corrupt_message[] = "XZ-compressed data is corrupt";

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Block {
  Block(Bytes data, Bytes unpacked = {}) : lzma2(std::move(data)), plain(std::move(unpacked)) {}
  Bytes lzma2;
  Bytes plain;  // for the Index; a stream that fails before its Index needs none
};

// A stream of one block per entry (check None, so that only the LZMA rules decide).
Bytes stream_of(std::initializer_list<Block> block_data, uint8_t dict_byte = 22) {
  std::vector<BlockPlan> blocks;
  for (const Block& data : block_data) {
    BlockPlan b;
    b.header_body = lzma2_header(dict_byte);
    b.lzma2 = data.lzma2;
    b.plain = data.plain;
    blocks.push_back(b);
  }
  return build_stream(0, blocks).bytes;
}

// The writer's chunk, starting with a dictionary reset (control 0xE0).
Bytes first_chunk(LzmaWriter& w) {
  return lzma_chunk(0xE0, (uint32_t)w.window().size(), w.finish_chunk(), w.properties());
}

// Single-call with an output of exactly the expected size, and multi-call through
// small slices: both must give `expected` (or both fail with `result`).
void expect_decode(const Bytes& stream, XzResult result, const Bytes& expected, const char* name) {
  DecodeResult single = decode_single(stream, expected.size() + (result == result_complete ? 0 : 1 << 16));
  EXPECT_EQ(single.result, result) << name;
  if (result == result_complete) {
    EXPECT_TRUE(single.output == expected) << name;
  }
  for (size_t slice : {1, 7, 64}) {
    DecodeResult multi = decode_multi(stream, slice, slice + 6, 1u << 24);
    EXPECT_EQ(multi.result, result) << name << " slice " << slice;
    if (result == result_complete) {
      EXPECT_TRUE(multi.output == expected) << name << " slice " << slice;
    }
  }
}

Bytes some_bytes(size_t n, uint32_t seed) { return make_incompressible(n, seed); }

TEST(LzmaSymbols, MatchCopiesOfEveryShortPeriodAndLength) {
  LzmaWriter w;
  for (uint8_t b : some_bytes(64, 1)) w.literal(b);
  for (uint32_t distance = 1; distance <= 24; distance++) {
    for (uint32_t len : {2u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 33u, 273u}) {
      w.match(len, distance - 1);
      w.literal((uint8_t)(distance * 7 + len));
    }
  }
  w.match(2, 0);
  w.rep(0, 273);  // the previous byte 273 times
  w.match(10, 100);
  w.match(11, 200);
  w.match(12, 300);
  w.rep(3, 20);
  w.rep(2, 21);
  w.rep(1, 22);
  w.short_rep();
  w.literal(0x55);  // a matched literal after the short rep
  Bytes expected = w.window();
  expect_decode(stream_of({{concat({first_chunk(w), {0x00}}), expected}}), result_complete, expected,
                "periods");
}

TEST(LzmaSymbols, DistanceMustStayInsideTheBytesSinceTheResetAndTheDictionary) {
  const struct {
    const char* name;
    uint8_t dict_byte;
    size_t literals;
    uint32_t rep0;
    XzResult result;
  } cases[] = {
      {"the byte before", 22, 10, 0, result_complete},
      {"the first byte after the reset", 22, 10, 9, result_complete},
      {"one byte before the reset", 22, 10, 10, result_corrupt_data},
      {"the dictionary's size", 0, 5000, 4095, result_complete},
      {"one past the dictionary's size, bytes present", 0, 5000, 4096, result_corrupt_data},
      {"slot 63 with every bit set", 22, 10, 0xFFFFFFFFu, result_corrupt_data},
  };
  for (const auto& c : cases) {
    LzmaWriter w;
    for (uint8_t b : some_bytes(c.literals, 2)) w.literal(b);
    w.match(4, c.rep0);
    w.literal(0x11);  // the chunk's declared size counts the match either way
    Bytes expected = w.window();
    expect_decode(stream_of({{concat({first_chunk(w), {0x00}}), expected}}, c.dict_byte), c.result,
                  expected, c.name);
  }
}

TEST(LzmaSymbols, MatchesNeverReachBeforeTheLastDictionaryReset) {
  const Bytes head = some_bytes(100, 3);
  const Bytes stored = lzma2_stored(head, true);

  // Properties and a state reset without a dictionary reset: the stored bytes count.
  LzmaWriter keep;
  keep.stored(head);
  keep.literal('x');
  keep.match(4, 50);
  Bytes expected = keep.window();
  Bytes chunk = lzma_chunk(0xC0, 5, keep.finish_chunk(), keep.properties());
  expect_decode(stream_of({{concat({stored, chunk, {0x00}}), expected}}), result_complete, expected,
                "no dictionary reset");

  // The same symbols after a dictionary reset: the 100 bytes are still in the
  // output, and out of reach.
  LzmaWriter reset;
  reset.literal('x');
  reset.match(4, 50);
  Bytes after_reset = first_chunk(reset);
  expect_decode(stream_of({{concat({stored, after_reset, {0x00}})}}), result_corrupt_data, {},
                "dictionary reset within the block");
  expect_decode(stream_of({{concat({stored, {0x00}}), head}, {concat({after_reset, {0x00}})}}),
                result_corrupt_data, {}, "the previous block");

  // A short rep as the first symbol after a dictionary reset has no byte to repeat.
  LzmaWriter rep_first;
  rep_first.short_rep();
  Bytes rep_chunk = lzma_chunk(0xE0, 1, rep_first.finish_chunk(), rep_first.properties());
  expect_decode(stream_of({{concat({rep_chunk, {0x00}})}}), result_corrupt_data, {},
                "short rep first");
}

TEST(LzmaSymbols, StateAndDistancesCarryAcrossChunksUnlessReset) {
  LzmaWriter w;
  for (uint8_t b : some_bytes(40, 4)) w.literal(b);
  w.match(6, 30);
  Bytes c1 = first_chunk(w);
  const Bytes xyz = {'x', 'y', 'z'};
  w.stored(xyz);
  Bytes c2 = lzma2_stored(xyz, false);

  // 0x80: no reset; the rep0 of the first chunk still stands after the stored chunk.
  LzmaWriter cont = w;
  size_t before = cont.window().size();
  cont.rep(0, 5);
  cont.literal(0x42);
  Bytes c3 = lzma_chunk(0x80, (uint32_t)(cont.window().size() - before), cont.finish_chunk());
  expect_decode(stream_of({{concat({c1, c2, c3, {0x00}}), cont.window()}}), result_complete, cont.window(),
                "0x80 continues");

  // 0xA0: state reset at the control byte: rep0 is 0, so a short rep repeats 'z'.
  LzmaWriter fresh = w;
  fresh.reset_state();
  fresh.short_rep();
  fresh.literal(0x43);
  ASSERT_EQ(fresh.window()[fresh.window().size() - 2], 'z');
  Bytes c3a = lzma_chunk(0xA0, 2, fresh.finish_chunk());
  expect_decode(stream_of({{concat({c1, c2, c3a, {0x00}}), fresh.window()}}), result_complete,
                fresh.window(),
                "0xA0 resets");
}

TEST(LzmaSymbols, LargestAndSmallestUnpackedChunkSizes) {
  LzmaWriter w;
  w.literal('a');
  w.match(273, 0);
  uint32_t left = (1u << 21) - 274;
  while (left > 0) {
    uint32_t len = std::min(left, 273u);
    if (len < 2) break;
    w.rep(0, len);
    left -= len;
  }
  ASSERT_EQ(w.window().size(), 1u << 21);
  Bytes big = first_chunk(w);
  ASSERT_EQ(big[0], 0xFF);  // control 0xE0 with bits 16..20 of 2^21 - 1
  ASSERT_EQ(big[1], 0xFF);
  ASSERT_EQ(big[2], 0xFF);
  w.literal('b');
  Bytes one = lzma_chunk(0x80, 1, w.finish_chunk());
  ASSERT_EQ(Bytes(one.begin(), one.begin() + 3), (Bytes{0x80, 0x00, 0x00}));
  DecodeResult r = decode_single(stream_of({{concat({big, one, {0x00}}), w.window()}}), (1u << 21) + 1);
  EXPECT_EQ(r.result, result_complete);
  EXPECT_TRUE(r.output == w.window());
}

// A match that runs past its chunk's unpacked size: the bytes up to the chunk's end
// are written into the destination, none after it, and the stream is corrupt.
TEST(LzmaSymbols, MatchPastTheChunkEndStopsAtTheChunkEnd) {
  const struct {
    size_t literals;
    uint32_t declared_extra, len, rep0;
  } cases[] = {{10, 2, 5, 0}, {20, 9, 16, 7}, {20, 16, 20, 7}, {40, 24, 30, 15}};
  for (const auto& c : cases) {
    LzmaWriter w;
    for (uint8_t b : some_bytes(c.literals, 5)) w.literal(b);
    w.match(c.len, c.rep0);
    const uint32_t declared = (uint32_t)c.literals + c.declared_extra;
    Bytes stream =
        stream_of({{concat({lzma_chunk(0xE0, declared, w.finish_chunk(), w.properties()), {0x00}})}});
    DriverResult r = run_driver(stream, declared + 32);
    EXPECT_EQ(r.status, -1);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0], corrupt_message);
    EXPECT_TRUE(std::equal(r.output.begin(), r.output.begin() + declared, w.window().begin()))
        << c.len << "/" << c.rep0;
    EXPECT_EQ(Bytes(r.output.begin() + declared, r.output.end()), Bytes(32, 0))
        << "written past the chunk: " << c.len << "/" << c.rep0;
  }
}

// The range decoder's code must be 0 at the end of a chunk: one more unit in the last
// packed byte leaves every symbol as it was and the code at 1.
TEST(LzmaSymbols, RangeCoderCodeMustEndAtZero) {
  LzmaWriter w;
  for (uint8_t b : make_text(300, 6)) w.literal(b);
  w.match(40, 120);
  Bytes packed = w.finish_chunk();
  Bytes good = lzma_chunk(0xE0, (uint32_t)w.window().size(), packed, w.properties());
  expect_decode(stream_of({{concat({good, {0x00}}), w.window()}}), result_complete, w.window(),
                "as written");
  ASSERT_NE(packed.back(), 0xFF);
  packed.back()++;
  Bytes bad = lzma_chunk(0xE0, (uint32_t)w.window().size(), packed, w.properties());
  Bytes stream = stream_of({{concat({bad, {0x00}}), w.window()}});
  expect_decode(stream, result_corrupt_data, {}, "code 1 at the end");
  DriverResult r = run_driver(stream, w.window().size());
  EXPECT_TRUE(r.output == w.window());  // the same symbols came out
}

}  // namespace
