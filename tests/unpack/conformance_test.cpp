// The public XZ conformance files, with the answers of this decoder: one stream (bytes
// after its footer are never read), checks None and CRC32 only, filters LZMA2 and the
// ARM branch filter without a start offset only.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support.hpp"

namespace {

// Short names for the outcomes that fill the table. Here ok means that the first stream decodes to
// its end, whatever follows it in the file.
constexpr XzResult ok = result_complete;
constexpr XzResult unsupported = result_unsupported_options;
constexpr XzResult corrupt = result_corrupt_data;

// One row of the table. The file name is relative to the conformance folder and also gives the
// test its name, so it must be unique; why is only printed when an expectation fails and may be
// empty.
struct Expectation {
  const char* file;
  XzResult result;
  const char* why;
};

// The prefix of a name is the verdict of the public test set, not of this decoder, so the two can
// differ. A good- file with a CRC64 check is unsupported here, and a bad- file whose damage lies
// after the first footer is ok. Where a file has both an unsupported check and damaged data, the
// check decides, because it is refused before any data is decoded: bad-1-check-crc64.xz is
// unsupported, not corrupt.
const Expectation files[] = {
    {"good-0-empty.xz", ok, ""},
    {"good-0cat-empty.xz", ok, "the second stream is never read"},
    {"good-0catpad-empty.xz", ok, "nothing after the first footer is read"},
    {"good-0pad-empty.xz", ok, "stream padding is never read"},
    {"good-1-3delta-lzma2.xz", unsupported, "CRC64 check"},
    {"good-1-arm64-lzma2-1.xz", unsupported, "ARM64 filter"},
    {"good-1-arm64-lzma2-2.xz", unsupported, "ARM64 filter with a start offset"},
    {"good-1-block_header-1.xz", ok, ""},
    {"good-1-block_header-2.xz", ok, ""},
    {"good-1-block_header-3.xz", ok, ""},
    {"good-1-check-crc32.xz", ok, ""},
    {"good-1-check-crc64.xz", unsupported, "CRC64 check"},
    {"good-1-check-none.xz", ok, ""},
    {"good-1-check-sha256.xz", unsupported, "SHA-256 check"},
    {"good-1-delta-lzma2.tiff.xz", unsupported, "Delta filter"},
    {"good-1-empty-bcj-lzma2.xz", unsupported, "PowerPC branch filter"},
    {"good-1-lzma2-1.xz", ok, ""},
    {"good-1-lzma2-2.xz", ok, ""},
    {"good-1-lzma2-3.xz", ok, ""},
    {"good-1-lzma2-4.xz", unsupported, "CRC64 check"},
    {"good-1-lzma2-5.xz", ok, ""},
    {"good-2-lzma2.xz", ok, ""},
    {"unsupported-block_header.xz", unsupported, "non-zero header padding"},
    {"unsupported-check.xz", unsupported, "check type 2"},
    {"unsupported-filter_flags-1.xz", unsupported, "filter 0x7F"},
    {"unsupported-filter_flags-2.xz", unsupported, "Delta as the last filter"},
    {"unsupported-filter_flags-3.xz", unsupported, "LZMA2 as the first of two filters"},
    {"bad-0-backward_size.xz", corrupt, ""},
    {"bad-0-empty-truncated.xz", corrupt, "input ends before the footer"},
    {"bad-0-footer_magic.xz", corrupt, ""},
    {"bad-0-header_magic.xz", result_bad_magic, ""},
    {"bad-0-index-1.xz", corrupt, ""},
    {"bad-0-nonempty_index.xz", corrupt, ""},
    {"bad-0cat-alone.xz", ok, "the first stream is complete; what follows is never read"},
    {"bad-0cat-header_magic.xz", ok, "the first stream is complete; what follows is never read"},
    {"bad-0catpad-empty.xz", ok, "the first stream is complete; what follows is never read"},
    {"bad-0pad-empty.xz", ok, "the first stream is complete; what follows is never read"},
    {"bad-1-block_header-1.xz", corrupt, "filter flags cut short"},
    {"bad-1-block_header-2.xz", corrupt, "no filter flags"},
    {"bad-1-block_header-3.xz", corrupt, ""},
    {"bad-1-block_header-4.xz", corrupt, ""},
    {"bad-1-block_header-5.xz", corrupt, ""},
    {"bad-1-block_header-6.xz", corrupt, ""},
    {"bad-1-check-crc32-2.xz", corrupt, ""},
    {"bad-1-check-crc32.xz", corrupt, ""},
    {"bad-1-check-crc64.xz", unsupported, "CRC64 is refused before the data"},
    {"bad-1-check-sha256.xz", unsupported, "SHA-256 is refused before the data"},
    {"bad-1-index-huge-uncomp.xz", corrupt, ""},
    {"bad-1-lzma2-1.xz", corrupt, ""},
    {"bad-1-lzma2-10.xz", corrupt, ""},
    {"bad-1-lzma2-11.xz", corrupt, ""},
    {"bad-1-lzma2-2.xz", corrupt, ""},
    {"bad-1-lzma2-3.xz", corrupt, ""},
    {"bad-1-lzma2-4.xz", corrupt, ""},
    {"bad-1-lzma2-5.xz", corrupt, ""},
    {"bad-1-lzma2-6.xz", corrupt, ""},
    {"bad-1-lzma2-7.xz", unsupported, "CRC64 check, refused before the data"},
    {"bad-1-lzma2-8.xz", unsupported, "CRC64 check, refused before the data"},
    {"bad-1-lzma2-9.xz", corrupt, ""},
    {"bad-1-stream_flags-1.xz", corrupt, ""},
    {"bad-1-stream_flags-2.xz", corrupt, ""},
    {"bad-1-stream_flags-3.xz", corrupt, ""},
    {"bad-1-vli-1.xz", corrupt, ""},
    {"bad-1-vli-2.xz", corrupt, ""},
    {"bad-2-compressed_data_padding.xz", corrupt, ""},
    {"bad-2-index-1.xz", corrupt, ""},
    {"bad-2-index-2.xz", corrupt, ""},
    {"bad-2-index-3.xz", corrupt, ""},
    {"bad-2-index-4.xz", corrupt, ""},
    {"bad-2-index-5.xz", corrupt, ""},
    {"bad-3-index-uncomp-overflow.xz", corrupt, ""},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Expectation. Without it, a parameter would be printed as raw bytes.
void PrintTo(const Expectation& e, std::ostream* os) { *os << e.file; }

class Conformance : public ::testing::TestWithParam<Expectation> {};

// Runs one file through single-call decoding, multi-call decoding and the driver, and holds all
// three to the same row. Single-call mode is compared by exact result, the other two by message or
// status, and the outputs are compared only for files that should decode.
TEST_P(Conformance, Outcome) {
  const Expectation& e = GetParam();
  Bytes stream = read_file(std::string(ORVANE_CONFORMANCE_DIR) + "/" + e.file);

  // The room of 1 MiB must exceed the unpacked size of each file expected to be ok; otherwise the
  // decode would stop for want of room.
  DecodeResult single = decode_single(stream, 1 << 20);
  EXPECT_EQ(single.result, e.result) << e.why;

  // Multi-call mode gives the same answer; an input that ends early shows there as
  // no progress, which carries the same message.
  DecodeResult multi = decode_multi(stream, 1, 1, 1u << 20);
  EXPECT_STREQ(xzd_result_message(multi.result), xzd_result_message(e.result)) << e.why;

  // The driver gets a destination of exactly the size that single-call decoding produced, so a
  // success here also shows that no spare room is needed.
  DriverResult driver = run_driver(stream, single.output.size());
  if (e.result == ok) {
    EXPECT_EQ(driver.status, 0);
    EXPECT_TRUE(driver.messages.empty());
    EXPECT_EQ(multi.output, single.output);
    EXPECT_EQ(driver.output, single.output);
    // Where xz decodes the file, the output is its output.
    if (std::string(e.file).rfind("good-", 0) == 0) {
      // Independent reference for the bytes themselves, since the comparisons above only show that
      // the decoder agrees with itself. The bad- files with an ok answer are left out because xz
      // reads on past the first footer and rejects what it finds there.
      EXPECT_EQ(single.output, xz_decompress(stream));
    }
  } else {
    EXPECT_EQ(driver.status, -1);
    // ASSERT rather than EXPECT: the next line indexes the first message, which must exist. A
    // failure is reported exactly once.
    ASSERT_EQ(driver.messages.size(), 1u);
    EXPECT_EQ(driver.messages[0], xzd_result_message(e.result));
  }
}

// GoogleTest accepts only letters, digits and underscores in a parameter name, and the names must
// differ within the suite. Thus good-1-lzma2-1.xz becomes good_1_lzma2_1.
std::string test_name(const ::testing::TestParamInfo<Expectation>& info) {
  std::string name;
  // The whole rest of the name is compared with the extension, so only a final .xz ends the loop:
  // good-1-delta-lzma2.tiff.xz keeps its middle part and becomes good_1_delta_lzma2_tiff.
  for (const char* p = info.param.file; *p && std::string(p) != ".xz"; p++)
    name += std::isalnum((unsigned char)*p) ? *p : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Files, Conformance, ::testing::ValuesIn(files), test_name);

// Every .xz file of the folder has an answer above.
TEST(ConformanceList, CoversEveryFile) {
  // First direction, from table to folder: each row must name a file with content, as an empty one
  // adds nothing to the count. The fixed total also catches a row and its file being removed
  // together.
  size_t count = 0;
  for (const Expectation& e : files) count += read_file(std::string(ORVANE_CONFORMANCE_DIR) + "/" + e.file).size() > 0;
  EXPECT_EQ(count, sizeof files / sizeof files[0]);
  EXPECT_EQ(count, 71u);
  // Second direction, from folder to table. It catches what the count cannot, such as one row
  // entered twice in place of another: the total still matches, but the displaced file is reported
  // here by name.
  for (const auto& entry : std::filesystem::directory_iterator(ORVANE_CONFORMANCE_DIR)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".xz") continue;
    bool listed = std::any_of(std::begin(files), std::end(files),
                              [&](const Expectation& e) { return name == e.file; });
    EXPECT_TRUE(listed) << name << " has no expected outcome";
  }
}

}  // namespace
