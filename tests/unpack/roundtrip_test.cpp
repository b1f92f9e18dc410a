// Streams made by the xz command over generated data: the decoder's output must be
// that of `xz -dc`, in single-call mode and in multi-call mode however the input
// and output are sliced.
#include <gtest/gtest.h>

#include <functional>

#include "support.hpp"

namespace {

struct Case {
  const char* name;
  std::function<Bytes()> data;
  const char* options;
};

Bytes text_then_noise(size_t size) {
  // Alternating stretches make the packer switch between LZMA and stored chunks.
  Bytes out;
  for (uint32_t i = 0; out.size() < size; i++) {
    Bytes part = i % 2 ? make_incompressible(70000, i) : make_text(90000, i);
    out.insert(out.end(), part.begin(), part.end());
  }
  out.resize(size);
  return out;
}

const Case cases[] = {
    {"Empty", [] { return Bytes(); }, "--check=crc32"},
    {"EmptyNoCheck", [] { return Bytes(); }, "--check=none"},
    {"OneByte", [] { return Bytes{0x42}; }, "--check=crc32"},
    {"OneByteArm", [] { return Bytes{0xEB}; }, "--check=none --arm --lzma2=preset=6"},
    {"TextPreset0", [] { return make_text(300000, 1); }, "--check=crc32 -0"},
    {"TextPreset6", [] { return make_text(100000, 2); }, "--check=crc32 -6"},
    {"TextPreset9eNoCheck", [] { return make_text(1 << 20, 3); }, "--check=none -9e"},
    {"TextDict4KiB", [] { return make_text(200000, 4); }, "--check=crc32 --lzma2=preset=6,dict=4KiB"},
    {"TextDict6KiB", [] { return make_text(50000, 4); }, "--check=crc32 --lzma2=preset=3,dict=6KiB"},
    {"BinaryLc0Lp2Pb0", [] { return make_binary(512 * 1024, 5); },
     "--check=crc32 --lzma2=preset=6,lc=0,lp=2,pb=0"},
    {"BinaryLc4Lp0Pb4", [] { return make_binary(300000, 6); },
     "--check=crc32 --lzma2=preset=6,lc=4,lp=0,pb=4"},
    {"BinaryLc1Lp3Pb1", [] { return make_binary(200000, 7); },
     "--check=none --lzma2=preset=5,lc=1,lp=3,pb=1"},
    {"BinaryLc3Lp1Pb3", [] { return make_binary(200000, 8); },
     "--check=crc32 --lzma2=preset=7,lc=3,lp=1,pb=3,mf=bt2,nice=273"},
    {"IncompressibleStored", [] { return make_incompressible(300000, 9); }, "--check=crc32 -6"},
    {"IncompressibleBlocks", [] { return make_incompressible(70000, 10); },
     "--check=crc32 --block-size=20000"},
    {"MixedStoredAndLzma", [] { return text_then_noise(700000); }, "--check=crc32 -6"},
    {"TextBlocksNoCheck", [] { return make_text(400000, 11); }, "--check=none --block-size=65536 -2"},
    {"ArmCode", [] { return make_arm_code(1 << 20, 12); }, "--check=crc32 --arm --lzma2=preset=6"},
    {"ArmCodeBlocks", [] { return make_arm_code(2 << 20, 13); },
     "--check=crc32 --block-size=300001 --arm --lzma2=preset=6"},
    {"ArmCodeOddSize", [] { return make_arm_code(1001, 14); }, "--check=crc32 --arm --lzma2=preset=9"},
    {"ArmCodeDict64MiB", [] { return make_arm_code(3 << 20, 15); },
     "--check=crc32 --arm --lzma2=preset=9,dict=64MiB"},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(RoundTrip, MatchesXzInBothModes) {
  const Case& c = GetParam();
  Bytes data = c.data();
  Bytes stream = xz_compress(data, c.options);
  Bytes expected = xz_decompress(stream);
  ASSERT_EQ(expected, data);

  // Single-call, with an output of exactly the unpacked size, then with room to spare
  // and the unpacked-size word behind the stream.
  DecodeResult single = decode_single(stream, expected.size());
  EXPECT_EQ(single.result, result_complete);
  EXPECT_EQ(single.in_used, stream.size());
  EXPECT_TRUE(single.output == expected);
  Bytes payload = stream;
  put_le32(payload, (uint32_t)data.size());
  single = decode_single(payload, expected.size() + 100);
  EXPECT_EQ(single.result, result_complete);
  EXPECT_EQ(single.in_used, stream.size());
  EXPECT_TRUE(single.output == expected);

  struct Slicing {
    size_t in, out;
  };
  std::vector<Slicing> slicings = {{7, 13}, {4096, 1}, {1, 65536}, {65536, 4096}, {1u << 30, 1u << 30}};
  if (stream.size() < 64 * 1024 && expected.size() < 256 * 1024) slicings.push_back({1, 1});
  for (Slicing s : slicings) {
    DecodeResult multi = decode_multi(stream, s.in, s.out);
    EXPECT_EQ(multi.result, result_complete) << "slices " << s.in << "/" << s.out;
    EXPECT_EQ(multi.in_used, stream.size());
    EXPECT_TRUE(multi.output == expected) << "slices " << s.in << "/" << s.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Xz, RoundTrip, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Tens of MiB with a 64 MiB dictionary: single-call, and multi-call in large slices.
TEST(RoundTripLarge, TwentyFourMiBWithDictionary64MiB) {
  Bytes data = make_text(24u << 20, 20);
  Bytes arm = make_arm_code(2u << 20, 21);
  std::copy(arm.begin(), arm.end(), data.begin() + (8u << 20));
  Bytes stream = xz_compress(data, "--check=crc32 --lzma2=preset=0,dict=64MiB");
  Bytes expected = xz_decompress(stream);
  ASSERT_EQ(expected, data);
  DecodeResult single = decode_single(stream, data.size());
  EXPECT_EQ(single.result, result_complete);
  EXPECT_TRUE(single.output == expected);
  DecodeResult multi = decode_multi(stream, 100000, 77777);
  EXPECT_EQ(multi.result, result_complete);
  EXPECT_TRUE(multi.output == expected);
}

// The output is bounded: one byte too little room stops the single-call decoder
// with input left over, and nothing is written past the room.
TEST(RoundTripBounds, OneByteTooLittleRoom) {
  Bytes data = make_text(100000, 22);
  Bytes stream = xz_compress(data, "--check=crc32 -6");
  DecodeResult r = decode_single(stream, data.size() - 1);
  EXPECT_EQ(r.result, result_no_progress);
  EXPECT_EQ(r.in_used, 0u);
  EXPECT_TRUE(r.output.empty());
}

}  // namespace
