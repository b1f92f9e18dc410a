// The ARM branch-call conversion.
#include <gtest/gtest.h>

#include "builder.hpp"

namespace {

Bytes convert(Bytes bytes, uint32_t filter_pos, uint32_t* covered = nullptr) {
  XzBcjState bcj;
  xzd_bcj_reset(&bcj);
  bcj.filter_pos = filter_pos;
  uint32_t n = xzd_bcj_arm_decode(&bcj, bytes.data(), (uint32_t)bytes.size());
  if (covered) *covered = n;
  EXPECT_EQ(bcj.filter_pos, filter_pos);  // the caller advances it
  return bytes;
}

TEST(Bcj, ConvertsBlTargetsToOffsets) {
  EXPECT_EQ(convert({0x00, 0x00, 0x00, 0xEB}, 0), (Bytes{0xFE, 0xFF, 0xFF, 0xEB}));
  EXPECT_EQ(convert({0x42, 0x00, 0x00, 0xEB}, 0x100), (Bytes{0x00, 0x00, 0x00, 0xEB}));
  // Positions count from the group's offset in the block.
  EXPECT_EQ(convert({0, 0, 0, 0, 0x42, 0x00, 0x00, 0xEB}, 0xFC), (Bytes{0, 0, 0, 0, 0x00, 0x00, 0x00, 0xEB}));
  // 0xEB elsewhere than in a group's fourth byte changes nothing.
  Bytes other = {0xEB, 0x01, 0xEB, 0x00, 0x12, 0xEB, 0x34, 0x0A};
  EXPECT_EQ(convert(other, 0), other);
}

TEST(Bcj, OnlyWholeGroupsAreConverted) {
  uint32_t covered;
  Bytes ten = {0, 0, 0, 0xEB, 0, 0, 0, 0xEB, 0, 0};
  Bytes out = convert(ten, 0, &covered);
  EXPECT_EQ(covered, 8u);
  EXPECT_EQ(out, (Bytes{0xFE, 0xFF, 0xFF, 0xEB, 0xFD, 0xFF, 0xFF, 0xEB, 0, 0}));
  Bytes three = {0, 0, 0xEB};
  EXPECT_EQ(convert(three, 0, &covered), three);
  EXPECT_EQ(covered, 0u);
}

// A block whose size is not a multiple of 4 and a second block that counts its
// positions from its own start, against xz, in both modes.
TEST(Bcj, BlocksCountFromTheirOwnStart) {
  Bytes data = make_arm_code(40002, 60);
  Bytes stream = xz_compress(data, "--check=crc32 --block-size=10003 --arm --lzma2=preset=6");
  DecodeResult single = decode_single(stream, data.size());
  EXPECT_EQ(single.result, result_complete);
  EXPECT_EQ(single.output, data);
  for (size_t out_slice : {1, 2, 3, 5, 17}) {
    DecodeResult multi = decode_multi(stream, 3, out_slice);
    EXPECT_EQ(multi.result, result_complete) << out_slice;
    EXPECT_EQ(multi.output, data) << out_slice;
  }
}

// Single-call mode converts a block only once LZMA2 has finished it: when the
// block's LZMA2 data fails instead, the destination keeps the bytes unconverted.
TEST(Bcj, NothingIsConvertedWhenTheBlockFails) {
  const Bytes bl = {0x00, 0x00, 0x00, 0xEB, 0x10, 0x00, 0x00, 0xEB};
  const Bytes converted = {0xFE, 0xFF, 0xFF, 0xEB, 0x0D, 0x00, 0x00, 0xEB};
  for (uint8_t end : {0x00, 0x03}) {
    BlockPlan b;
    b.header_body = lzma2_header(0, true);
    b.lzma2 = lzma2_stored(bl, true);
    b.lzma2.push_back(end);  // the end marker, or an invalid control byte
    b.plain = converted;
    DriverResult r = run_driver(build_stream(1, {b}).bytes, bl.size());
    EXPECT_EQ(r.status, end == 0x00 ? 0 : -1);
    EXPECT_EQ(r.output, end == 0x00 ? converted : bl) << (int)end;
  }
}

// The same when LZMA2 stops for want of input (the stream cut after the block's
// chunk) or of output room (a room shorter than the block): single-call mode fails,
// and every byte that LZMA2 wrote stays as decoded.
TEST(Bcj, NothingIsConvertedWhenTheBlockStopsShort) {
  const Bytes bl = {0x00, 0x00, 0x00, 0xEB, 0x10, 0x00, 0x00, 0xEB};
  const Bytes converted = {0xFE, 0xFF, 0xFF, 0xEB, 0x0D, 0x00, 0x00, 0xEB};
  Bytes twelve = bl;
  twelve.insert(twelve.end(), {0x20, 0x00, 0x00, 0xEB});
  auto stream_of = [](const Bytes& plain, size_t* chunk_end) {
    BlockPlan b;
    b.header_body = lzma2_header(0, true);
    b.lzma2 = lzma2_stored(plain, true);
    b.lzma2.push_back(0x00);
    b.plain = convert(plain, 0);  // what the check covers
    StreamLayout l = build_stream(1, {b});
    const size_t data_start = l.block_starts[0] + (l.bytes[l.block_starts[0]] + 1) * 4;
    *chunk_end = data_start + b.lzma2.size() - 1;
    return l.bytes;
  };
  // Single-call decoding into exactly room bytes; the room as the decoder left it.
  auto decode_into = [](const Bytes& stream, size_t length, uint32_t room) {
    ScopedArena arena(64 * 1024);
    xzd_crc32_fill_table();
    Bytes out(room, 0xAA);
    XzStreamState* state = xzd_state_create(xzd_mode_single_call, 0);
    XzBufferDesc b = {stream.data(), 0, (uint32_t)length, out.data(), 0, room};
    XzResult r = xzd_stream_decode(state, &b);
    xzd_state_release(state);
    EXPECT_EQ(b.out_used, r == result_complete ? 8u : 0u);
    return std::make_pair(r, out);
  };

  size_t chunk_end;
  const Bytes whole = stream_of(bl, &chunk_end);
  auto [complete, complete_out] = decode_into(whole, whole.size(), 8);
  EXPECT_EQ(complete, result_complete);
  EXPECT_EQ(complete_out, converted);

  auto [cut, cut_out] = decode_into(whole, chunk_end, 8);
  EXPECT_NE(cut, result_complete);
  EXPECT_EQ(cut_out, bl) << "input cut after the chunk";

  size_t unused;
  const Bytes longer = stream_of(twelve, &unused);
  auto [full, full_out] = decode_into(longer, longer.size(), 8);
  EXPECT_NE(full, result_complete);
  EXPECT_EQ(full_out, bl) << "output room shorter than the block";
}

}  // namespace
