// Damaged streams: every truncation and every changed byte gives the outcome of its
// kind, the same in both modes, and never a read or write outside the buffers (the
// sanitizer build watches the exact-size allocations of support.cpp).
#include <gtest/gtest.h>

#include "support.hpp"

namespace {

// Several blocks with the ARM branch filter and CRC32 checks, LZMA and stored chunks.
Bytes damage_source() {
  Bytes data = make_arm_code(12000, 30);
  Bytes noise = make_incompressible(3000, 31);
  data.insert(data.begin() + 5000, noise.begin(), noise.end());
  return data;
}

TEST(Damage, EveryTruncationIsCorruptAndRestoresTheCounts) {
  Bytes data = damage_source();
  Bytes stream = xz_compress(data, "--check=crc32 --block-size=6000 --arm --lzma2=preset=6,dict=1MiB");
  for (size_t len = 0; len < stream.size(); len++) {
    Bytes cut(stream.begin(), stream.begin() + len);
    DecodeResult single = decode_single(cut, data.size() * 2);
    ASSERT_EQ(single.result, result_corrupt_data) << "cut at " << len;
    ASSERT_EQ(single.in_used, 0u);
    ASSERT_TRUE(single.output.empty());
    // Multi-call mode waits for more input, then reports that nothing moves; what it
    // delivered up to there is a prefix of the data.
    DecodeResult multi = decode_multi(cut, 61, 67, 1u << 20);
    ASSERT_EQ(multi.result, result_no_progress) << "cut at " << len;
    ASSERT_LE(multi.output.size(), data.size());
    ASSERT_TRUE(std::equal(multi.output.begin(), multi.output.end(), data.begin())) << len;
  }
}

TEST(Damage, EveryChangedByteIsDetected) {
  Bytes data = damage_source();
  Bytes stream = xz_compress(data, "--check=crc32 --block-size=6000 --arm --lzma2=preset=6,dict=1MiB");
  size_t unread_positions = 0;
  for (size_t pos = 0; pos < stream.size(); pos++) {
    for (uint8_t mask : {0x01, 0x80, 0xFF}) {
      Bytes bad = stream;
      bad[pos] ^= mask;
      DecodeResult single = decode_single(bad, 1 << 20);
      // The first of an LZMA chunk's five range-coder start bytes is shifted out
      // unread: changing it changes nothing, and the data comes out right.
      if (single.result == result_complete) {
        ASSERT_EQ(single.output, data) << "byte " << pos;
        unread_positions += mask == 0xFF;
        continue;
      }
      // Every field is covered by a CRC32 or checked for its value: only the magic
      // has an outcome of its own.
      XzResult expected = pos < 6 ? result_bad_magic : result_corrupt_data;
      ASSERT_EQ(single.result, expected) << "byte " << pos << " ^ " << (int)mask;
      ASSERT_EQ(single.in_used, 0u);
      if (mask != 0x01) continue;
      // A changed length can make multi-call mode wait for input that never comes:
      // no progress, with the same message.
      DecodeResult multi = decode_multi(bad, 509, 1021, 1u << 20, 1 << 20);
      ASSERT_STREQ(xzd_result_message(multi.result), xzd_result_message(expected))
          << "byte " << pos << " ^ " << (int)mask;
    }
  }
  EXPECT_LE(unread_positions, 6u);  // one per LZMA chunk of the three blocks
}

// Without a check, changed data may decode to other bytes; both modes must still
// agree and stay inside their buffers.
TEST(Damage, RandomChangesWithoutCheckAgreeInBothModes) {
  Bytes data = make_text(30000, 32);
  Bytes arm = make_arm_code(8000, 33);
  data.insert(data.end(), arm.begin(), arm.end());
  const char* options[] = {"--check=none --arm --lzma2=preset=6,dict=1MiB,lc=0,lp=2",
                           "--check=none --block-size=9000 --lzma2=preset=2,dict=4KiB"};
  uint64_t seed = 1;
  auto next = [&] { return (uint32_t)((seed = seed * 6364136223846793005ull + 1) >> 33); };
  for (const char* o : options) {
    Bytes stream = xz_compress(data, o);
    for (int round = 0; round < 600; round++) {
      Bytes bad = stream;
      int changes = 1 + next() % 4;
      for (int i = 0; i < changes; i++) bad[12 + next() % (bad.size() - 24)] = (uint8_t)next();
      const size_t cap = 1 << 20;
      DecodeResult single = decode_single(bad, cap);
      DecodeResult multi = decode_multi(bad, 1 + next() % 300, 1 + next() % 300, 1u << 20, cap);
      if (single.result == result_no_progress || multi.output.size() > cap) continue;  // ran out of room
      ASSERT_EQ(multi.result, single.result) << o << " round " << round;
      if (single.result == result_complete) {
        ASSERT_EQ(multi.output, single.output);
      } else {
        ASSERT_TRUE(single.output.empty());
      }
    }
  }
}

}  // namespace
