// The unpack driver: one call, one message per failure kind, the boot-path contract.
#include <gtest/gtest.h>

#include "support.hpp"

namespace {

const char corrupt[] = "XZ-compressed data is corrupt";
const char unsupported[] =
    "Input was encoded with settings that are not supported by this XZ decoder";

TEST(Driver, UnpacksAndStopsAtTheFooterBeforeTheSizeWord) {
  Bytes data = make_arm_code(300000, 4);
  Bytes payload = xz_compress(data, "--check=crc32 --arm --lzma2=preset=9,dict=1MiB");
  put_le32(payload, (uint32_t)data.size());  // the unpacked-size word, as in the image
  // The 16 extra bytes make a write past the unpacked data visible to the last check.
  DriverResult r = run_driver(payload, data.size() + 16);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.messages.empty());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), r.output.begin()));
  EXPECT_EQ(Bytes(r.output.end() - 16, r.output.end()), Bytes(16, 0));  // nothing past the end
}

TEST(Driver, EachFailureKindGivesItsMessageOnce) {
  Bytes good = xz_compress(make_text(5000, 5), "--check=crc32");
  Bytes bad_magic = good;
  bad_magic[0] = 0xFE;
  Bytes crc64 = xz_compress(make_text(100, 5), "--check=crc64");
  Bytes damaged = good;
  damaged[good.size() - 20] ^= 1;
  // A stream header takes 12 bytes, so the 11-byte case ends one byte short and counts as corrupt
  // although its magic bytes are right.
  const struct {
    const char* name;
    Bytes stream;
    const char* message;
  } cases[] = {
      {"bad magic", bad_magic, "Input is not in the XZ format (wrong magic bytes)"},
      {"shorter than a stream header", Bytes(good.begin(), good.begin() + 11), corrupt},
      {"empty", Bytes(), corrupt},
      {"CRC64 check", crc64, unsupported},
      {"damaged", damaged, corrupt},
  };
  for (const auto& c : cases) {
    DriverResult r = run_driver(c.stream, 0);
    EXPECT_EQ(r.status, -1) << c.name;
    // Stops the test here on a wrong count, because the next check indexes messages[0].
    ASSERT_EQ(r.messages.size(), 1u) << c.name;
    EXPECT_EQ(r.messages[0], c.message) << c.name;
    EXPECT_EQ(arena_live_count, 0);
  }
}

TEST(Driver, OutcomeMessages) {
  // Success has no text, so a null pointer marks it apart from every failure below.
  EXPECT_EQ(xzd_result_message(result_complete), nullptr);
  EXPECT_STREQ(xzd_result_message(result_out_of_memory), "XZ decompressor ran out of memory");
  EXPECT_STREQ(xzd_result_message(result_no_progress), corrupt);
  EXPECT_STREQ(xzd_result_message(result_corrupt_data), corrupt);
  EXPECT_STREQ(xzd_result_message(result_unsupported_options), unsupported);
  // Neither these named results nor the raw values 9 and -1 may yield null, which would read as
  // success.
  for (XzResult r : {result_need_more, result_check_unsupported, result_dict_over_limit, (XzResult)9,
                     (XzResult)-1})
    EXPECT_STREQ(xzd_result_message(r), "Bug in the XZ decompressor") << r;
}

TEST(Driver, ArenaTooSmallForTheDecoder) {
  ScopedArena arena(1024);
  std::vector<std::string> messages;
  // The callback captures nothing, and a static can be named without a capture. It is assigned in
  // a separate statement because a static's initializer runs once and would keep the address of a
  // dead vector if the test were repeated in one process.
  static std::vector<std::string>* sink;
  sink = &messages;
  // The stream unpacks to nothing, so the 16 bytes of output cannot be what runs out.
  Bytes stream = xz_compress(Bytes(), "--check=crc32");
  uint8_t out[16];
  EXPECT_EQ(decompress_xz_buffer(stream.data(), (uint32_t)stream.size(), out,
                                 [](const char* m) { sink->push_back(m); }),
            -1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "XZ decompressor ran out of memory");
  EXPECT_EQ(arena_live_count, 0);
}

}  // namespace
