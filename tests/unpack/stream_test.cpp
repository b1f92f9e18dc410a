// Container fields of the XZ stream, set one at a time with the stream builder.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "builder.hpp"

namespace {

const Bytes hello = {'h', 'e', 'l', 'l', 'o', ' ', 'b', 'o', 'o', 't'};

// A block holding `data` as stored LZMA2 data, closed by the 0x00 control byte that ends it.
// `body` is the block header from its flags byte on, without size byte, padding or CRC32. For
// hello the data part takes 3 + 10 + 1 = 14 bytes.
BlockPlan stored_block(const Bytes& data = hello, Bytes body = lzma2_header(0)) {
  BlockPlan b;
  b.header_body = body;
  b.lzma2 = lzma2_stored(data, true);
  b.lzma2.push_back(0x00);
  b.plain = data;
  return b;
}

// Gives only the verdict of a single-call decode. The 64 KiB of output room is far more than these
// small blocks fill, so a lack of room cannot colour the result.
XzResult decode(const Bytes& s) { return decode_single(s, 1 << 16).result; }

TEST(Stream, EmptyStreamAndValidBlocks) {
  StreamLayout empty = build_stream(1, {});
  DecodeResult r = decode_single(empty.bytes, 16);
  EXPECT_EQ(r.result, result_complete);
  EXPECT_TRUE(r.output.empty());
  // The xz tool serves as a second opinion: it has to accept the builder's streams too.
  EXPECT_EQ(xz_decompress(empty.bytes), Bytes());

  for (uint8_t check : {0, 1}) {
    StreamLayout two = build_stream(check, {stored_block(), stored_block(Bytes(300, 'x'))});
    r = decode_single(two.bytes, 1000);
    EXPECT_EQ(r.result, result_complete);
    EXPECT_EQ(r.output, xz_decompress(two.bytes));
  }
}

TEST(Stream, LargestBlockHeaderFitsTheHeaderBuffer) {
  BlockPlan b = stored_block();
  // The size byte stands for (byte + 1) * 4, so 0xFF means 1024 bytes. The plain header takes 12,
  // and the extra padding brings it up to that limit.
  b.extra_padding = 1024 - 12;  // header size byte 0xFF
  StreamLayout s = build_stream(1, {b});
  ASSERT_EQ(s.bytes[12], 0xFF);
  EXPECT_EQ(decode(s.bytes), result_complete);
}

TEST(Stream, DeclaredBlockSizes) {
  // For hello the true sizes are 14 packed, which counts the closing 0x00, and 10 unpacked.
  const uint64_t packed = lzma2_stored(hello, true).size() + 1, unpacked = hello.size();
  auto with_sizes = [&](int64_t packed_delta, int64_t unpacked_delta) {
    // Flag bits 0x40 and 0x80 announce the packed and the unpacked size, which follow in that
    // order ahead of the filter flags.
    Bytes body = {0xC0};
    Bytes p = vli(packed + packed_delta), u = vli(unpacked + unpacked_delta);
    body.insert(body.end(), p.begin(), p.end());
    body.insert(body.end(), u.begin(), u.end());
    body.insert(body.end(), {0x21, 0x01, 0x00});
    return decode(build_stream(1, {stored_block(hello, body)}).bytes);
  };
  EXPECT_EQ(with_sizes(0, 0), result_complete);
  // One byte off either way must fail: 13 or 15 declared against 14 packed bytes, 9 or 11 against
  // 10 unpacked.
  for (int d : {-1, 1}) {
    EXPECT_EQ(with_sizes(d, 0), result_corrupt_data) << d;
    EXPECT_EQ(with_sizes(0, d), result_corrupt_data) << d;
  }
}

TEST(Stream, StreamFlags) {
  const struct {
    uint8_t flags0, flags1;
    XzResult result;
  } cases[] = {{0x00, 0x00, result_complete}, {0x00, 0x01, result_complete},
               {0x00, 0x04, result_unsupported_options}, {0x00, 0x0A, result_unsupported_options},
               {0x01, 0x01, result_unsupported_options}, {0x00, 0x10, result_unsupported_options}};
  for (const auto& c : cases) {
    // The builder is only asked for check types 0 and 1. In the rows with other flags the footer
    // no longer matches the header, which does not matter because the header is refused first.
    Bytes s = build_stream(c.flags1 <= 1 ? c.flags1 : 1, {}).bytes;
    s[6] = c.flags0;
    s[7] = c.flags1;
    // With a stale CRC32 the changed flags would not be judged on their own, since the mismatch
    // alone gives result_corrupt_data.
    fix_header_crc(s);
    EXPECT_EQ(decode(s), c.result) << (int)c.flags0 << " " << (int)c.flags1;
    s[8] ^= 1;  // a flag CRC32 mismatch wins over unsupported flags
    EXPECT_EQ(decode(s), result_corrupt_data);
  }
}

TEST(Stream, BlockHeaderFields) {
  const struct {
    const char* name;
    Bytes body;
    XzResult result;
  } cases[] = {
      {"ARM filter then LZMA2", lzma2_header(0, true), result_complete},
      {"dictionary byte 39", lzma2_header(39), result_complete},
      {"dictionary byte 40", lzma2_header(40), result_unsupported_options},
      {"reserved flag bit", {0x04, 0x21, 0x01, 0x00}, result_unsupported_options},
      {"three filters", {0x02, 0x07, 0x00, 0x07, 0x00, 0x21, 0x01, 0x00}, result_unsupported_options},
      {"ARM filter with a start offset", {0x01, 0x07, 0x04, 0, 0, 0, 0, 0x21, 0x01, 0x00},
       result_unsupported_options},
      {"Delta first", {0x01, 0x03, 0x01, 0x00, 0x21, 0x01, 0x00}, result_unsupported_options},
      {"Delta last", {0x00, 0x03, 0x01, 0x00}, result_unsupported_options},
      {"LZMA2 with two property bytes", {0x00, 0x21, 0x02, 0x00, 0x00}, result_unsupported_options},
      {"non-zero header padding", {0x00, 0x21, 0x01, 0x00, 0x00, 0x01}, result_unsupported_options},
  };
  // Byte 39 stands for a 3 GiB dictionary and is accepted although the arena has just 64 KiB:
  // single-call mode uses the output as its dictionary and allocates none. Byte 40, 4 GiB - 1, is
  // refused.
  for (const auto& c : cases) EXPECT_EQ(decode(build_stream(1, {stored_block(hello, c.body)}).bytes), c.result) << c.name;

  // Fields cut short by the end of the header: the body fills it to the CRC32.
  const struct {
    const char* name;
    Bytes body;
    XzResult result;
  } short_cases[] = {
      {"ARM filter flags cut short", {0x41, 0x10, 0x07}, result_unsupported_options},
      {"LZMA2 property missing", {0x00, 0x21, 0x01}, result_corrupt_data},
      {"LZMA2 filter flags cut short", {0x40, 0x10, 0x21}, result_corrupt_data},
      {"size field runs into the CRC32", {0x40, 0x80, 0x80}, result_corrupt_data},
  };
  // Flags 0x41 mean a packed size and two filters, so in the first row 0x07 is the ARM filter's ID
  // and its property size would have to come out of the CRC32. The same cut in the LZMA2 flags
  // gives a different result.
  for (const auto& c : short_cases) {
    Bytes body = c.body;
    Bytes s = build_stream(1, {stored_block(hello, body)}).bytes;
    // (1 + 1) * 4 = 8 bytes are the size byte, the body and the CRC32. One more byte of body would
    // bring in padding, and the fields would no longer be cut short.
    ASSERT_EQ(s[12], 1) << c.name;  // an 8-byte header: 3 bytes of body
    EXPECT_EQ(decode(s), c.result) << c.name;
  }
}

// When a header has several faults, the check that comes first in the header's
// order decides the outcome.
TEST(Stream, FirstFaultInCheckOrderDecides) {
  auto with_body = [](Bytes body) { return build_stream(1, {stored_block(hello, body)}); };
  const struct {
    const char* name;
    std::function<Bytes()> stream;
    XzResult result;
  } cases[] = {
      {"wrong magic and wrong flag CRC32",
       [] {
         // If the flag CRC32 were looked at before the magic, the result would be
         // result_corrupt_data.
         Bytes s = build_stream(1, {}).bytes;
         s[0] = 0xFE;
         s[8] ^= 1;
         return s;
       },
       result_bad_magic},
      {"block header CRC32 before reserved flags",
       [&] {
         StreamLayout l = with_body({0x04, 0x21, 0x01, 0x00});
         // The size byte and 4 bytes of body make 5, padded to 8, so the header's CRC32 starts at
         // offset 8.
         l.bytes[l.block_starts[0] + 8] ^= 1;
         return l.bytes;
       },
       result_corrupt_data},
      {"reserved flags before a size field that runs into the CRC32",
       [&] { return with_body({0x44, 0x80, 0x80}).bytes; }, result_unsupported_options},
      {"ARM filter ID before missing LZMA2 flags", [&] { return with_body({0x01, 0x05, 0x00}).bytes; },
       result_unsupported_options},
      {"ARM property size before missing LZMA2 flags",
       [&] { return with_body({0x01, 0x07, 0x01}).bytes; }, result_unsupported_options},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.stream()), c.result) << c.name;

  // Multi-call mode: the dictionary limit and the arena come before the header padding.
  Bytes padded = with_body({0x00, 0x21, 0x01, 0x16, 0x00, 0x01}).bytes;  // 8 MiB, padding 01
  // Dictionary byte 0x16 is 22, and 2 << (22 / 2 + 11) is 8 MiB. That is above the 1 MiB limit, so
  // the bad padding is not what gets reported.
  EXPECT_EQ(decode_multi(padded, 64, 64, 1u << 20).result, result_dict_over_limit);
  {
    // The 1 GiB limit lets 8 MiB through, so now the arena is what refuses: it has no room for a
    // dictionary that is allocated during the decode call, once the header has given its size.
    ScopedArena arena(64 * 1024);
    xzd_crc32_fill_table();
    XzStreamState* state = xzd_state_create(xzd_mode_multi_call, 1u << 30);
    uint8_t out[16];
    XzBufferDesc b = {padded.data(), 0, (uint32_t)padded.size(), out, 0, sizeof out};
    EXPECT_EQ(xzd_stream_decode(state, &b), result_out_of_memory);
    xzd_state_release(state);
  }
  // A limit equal to the dictionary size passes, and decode_multi sizes its arena by the limit, so
  // here the padding decides.
  EXPECT_EQ(decode_multi(padded, 64, 64, 8u << 20).result, result_unsupported_options);
}

// Single-call mode works from the descriptor's counts on entry: input before in_used
// and output before out_used are neither read as stream nor reached as dictionary,
// and a failure puts both counts back where they were.
TEST(Stream, SingleCallStartsAtTheEntryCountsAndRestoresThem) {
  Bytes data = make_text(30000, 42);
  Bytes stream = xz_compress(data, "--check=crc32 --lzma2=preset=6");
  Bytes damaged = stream;
  // The middle of the stream lies in the block's data, well behind the headers, so decoding is
  // under way when it fails and there are advanced counts to put back.
  damaged[damaged.size() / 2] ^= 0x10;
  const uint32_t in_skip = 5, out_skip = 7;
  for (const Bytes* s : {&stream, &damaged}) {
    // The skipped bytes are 0xFD, the first byte of the xz magic. A decoder starting at 0 would
    // find a second 0xFD where the magic has 0x37.
    Bytes in(in_skip, 0xFD);
    in.insert(in.end(), s->begin(), s->end());
    Bytes out(out_skip + data.size() + 16, 0xAA);
    ScopedArena arena(64 * 1024);
    xzd_crc32_fill_table();
    XzStreamState* state = xzd_state_create(xzd_mode_single_call, 0);
    XzBufferDesc b = {in.data(), in_skip, (uint32_t)in.size(), out.data(), out_skip,
                      (uint32_t)out.size()};
    XzResult r = xzd_stream_decode(state, &b);
    xzd_state_release(state);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + out_skip), Bytes(out_skip, 0xAA));
    if (s == &stream) {
      EXPECT_EQ(r, result_complete);
      // The counts are positions in the whole buffer, not amounts for this call: 5 plus the
      // stream's size here, and 7 + 30000 = 30007 for the output.
      EXPECT_EQ(b.in_used, in.size());
      EXPECT_EQ(b.out_used, out_skip + data.size());
      EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin() + out_skip));
    } else {
      EXPECT_EQ(r, result_corrupt_data);
      EXPECT_EQ(b.in_used, in_skip);
      EXPECT_EQ(b.out_used, out_skip);
    }
  }
}

// Multi-call mode: one call without progress is still need-more; the second in a
// row is no-progress; any progress in between starts the count again.
TEST(Stream, MultiCallNoProgressNeedsTwoStalledCallsInARow) {
  Bytes stream = xz_compress(make_text(5000, 43), "--check=crc32 --lzma2=preset=1,dict=64KiB");
  ScopedArena arena(64 * 1024 + (1u << 20));
  xzd_crc32_fill_table();
  XzStreamState* state = xzd_state_create(xzd_mode_multi_call, 1u << 20);
  uint8_t out[64];
  XzBufferDesc b = {stream.data(), 0, 0, out, 0, sizeof out};
  // in_size is the end of the input offered so far, while in_used stays from the call before, so a
  // repeated call(6, 64) offers nothing new. out_used goes back to 0, and each call writes over
  // the same 64 bytes.
  auto call = [&](uint32_t in_size, uint32_t out_room) {
    b.in_size = in_size;
    b.out_used = 0;
    b.out_size = out_room;
    return xzd_stream_decode(state, &b);
  };
  EXPECT_EQ(call(0, 64), result_need_more);  // no input at all
  EXPECT_EQ(call(0, 64), result_no_progress);
  // Progress clears the stall: the header bytes, then stalls again.
  EXPECT_EQ(call(6, 64), result_need_more);
  // The call before used up all six bytes, so this is the first stall and the next call is the
  // second.
  EXPECT_EQ(call(6, 64), result_need_more);
  EXPECT_EQ(call(6, 64), result_no_progress);
  // Inside the block's data with no output room.
  b.in_used = 0;
  // The reset must go with the rewound in_used: without it the state would expect the stream to go
  // on from byte 6 and meet the magic again.
  xzd_stream_reset(state);
  // The loop below offers one more input byte per call until output appears, which leaves the
  // state inside the LZMA2 data whatever the length of the headers.
  uint32_t size = (uint32_t)stream.size();
  while (b.out_used == 0) ASSERT_EQ(call(b.in_used + 1, 64), result_need_more);
  // The rest of the stream is on offer, but input that cannot be used for want of output room is
  // no progress, so this already counts as the first stall.
  EXPECT_EQ(call(size, 0), result_need_more);
  EXPECT_EQ(call(size, 0), result_no_progress);
  xzd_state_release(state);
}

TEST(Stream, PaddingAndIndex) {
  // Three bytes make 3 + 3 + 1 = 7 bytes of block data behind a 12-byte header. That leaves one
  // padding byte, at offset 12 + 7, for the first case to spoil.
  Bytes three(3, 'z');
  auto layout = [&] { return build_stream(1, {stored_block(three), stored_block(hello)}); };
  StreamLayout l = layout();
  // The untouched stream decodes, so each failure below comes from the change made to it.
  ASSERT_EQ(decode(l.bytes), result_complete);

  const struct {
    // More than a label: a name starting with "index" or "footer", or "backward size", selects
    // which CRC32 is rewritten below. A new row must keep to this, or a CRC32 mismatch hides the
    // check it is meant for.
    const char* name;
    std::function<void(StreamLayout&)> change;
  } cases[] = {
      {"block padding", [](StreamLayout& l) { l.bytes[l.block_starts[0] + 12 + 7] = 1; }},
      {"block check", [](StreamLayout& l) { l.bytes[l.block_starts[1] - 1] ^= 1; }},
      {"index record count", [](StreamLayout& l) { l.bytes[l.index_start + 1] = 1; }},
      {"index unpadded size", [](StreamLayout& l) { l.bytes[l.index_start + 2] += 4; }},
      {"index unpacked size", [](StreamLayout& l) { l.bytes[l.index_start + 3] += 1; }},
      {"index records swapped", [](StreamLayout& l) {
         // The Index holds 0, the count 2, then the one-byte pairs 23, 3 and 30, 10, where 23 = 12
         // + 7 + 4 and 30 = 12 + 14 + 4. Swapping the pairs keeps both sums, 53 and 13, so
         // comparing totals alone would miss it.
         std::swap(l.bytes[l.index_start + 2], l.bytes[l.index_start + 4]);
         std::swap(l.bytes[l.index_start + 3], l.bytes[l.index_start + 5]);
       }},
      {"index padding", [](StreamLayout& l) { l.bytes[l.footer_start - 5] = 1; }},
      {"backward size", [](StreamLayout& l) { l.bytes[l.footer_start + 4] += 1; }},
      {"footer flags first byte", [](StreamLayout& l) { l.bytes[l.footer_start + 8] = 1; }},
      {"footer check type", [](StreamLayout& l) { l.bytes[l.footer_start + 9] = 0; }},
      {"footer magic", [](StreamLayout& l) { l.bytes[l.footer_start + 11] = 'X'; }},
  };
  for (const auto& c : cases) {
    StreamLayout bad = layout();
    c.change(bad);
    // Rewrite the Index CRC32 and the footer CRC32 so that the field's own check
    // is the one that trips.
    if (std::strncmp(c.name, "index", 5) == 0) {
      // The Index CRC32 is the last 4 bytes before the footer and covers the Index from its first
      // byte up to there, padding included.
      uint32_t crc = reference_crc32(bad.bytes.data() + bad.index_start, bad.footer_start - 4 - bad.index_start);
      for (int i = 0; i < 4; i++) bad.bytes[bad.footer_start - 4 + i] = (uint8_t)(crc >> (8 * i));
    }
    if (std::strncmp(c.name, "footer", 6) == 0 || std::strcmp(c.name, "backward size") == 0)
      fix_footer_crc(bad.bytes, bad.footer_start);
    EXPECT_EQ(decode(bad.bytes), result_corrupt_data) << c.name;
  }
}

TEST(Stream, MultibyteIntegers) {
  XzStreamState s{};
  auto read = [&](Bytes b, uint32_t size) {
    // A shift of 0 marks the start of a new integer; multibyte_value is not cleared here.
    s.bit_shift = 0;
    uint32_t pos = 0;
    XzResult r = xzd_read_multibyte_int(&s, b.data(), &pos, size);
    return r;
  };
  // Nine bytes of 7 bits carry 63 bits, the most the format allows. A ninth byte with its top bit
  // set asks for a tenth and is refused.
  Bytes max63 = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  EXPECT_EQ(read(max63, 9), result_complete);
  EXPECT_EQ(s.multibyte_value, 0x7FFFFFFFFFFFFFFFull);
  EXPECT_EQ(read({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x01}, 10), result_corrupt_data);
  EXPECT_EQ(read({0x80, 0x00}, 2), result_corrupt_data);  // a longer encoding of 0
  EXPECT_EQ(read({0x00}, 1), result_complete);
  // Split across calls: the integer goes on where it stopped.
  Bytes split = {0xE5, 0x8E, 0x26};
  EXPECT_EQ(read(split, 2), result_need_more);
  // Called directly, because `read` would zero bit_shift and lose the first two bytes. The low
  // bits come first: 0x65 + (0x0E << 7) + (0x26 << 14) = 101 + 1792 + 622592 = 624485.
  uint32_t pos = 2;
  EXPECT_EQ(xzd_read_multibyte_int(&s, split.data(), &pos, 3), result_complete);
  EXPECT_EQ(s.multibyte_value, 624485u);
}

TEST(Stream, SingleCallStateDecodesAgainFromTheStart) {
  Bytes data = make_text(20000, 40);
  Bytes stream = xz_compress(data, "--check=crc32");
  ScopedArena arena(64 * 1024);
  xzd_crc32_fill_table();
  XzStreamState* state = xzd_state_create(xzd_mode_single_call, 0);
  // There is no xzd_stream_reset between the rounds: in single-call mode each decode call has to
  // begin afresh by itself.
  for (int round = 0; round < 2; round++) {
    Bytes out(data.size());
    XzBufferDesc b = {stream.data(), 0, (uint32_t)stream.size(), out.data(), 0, (uint32_t)out.size()};
    EXPECT_EQ(xzd_stream_decode(state, &b), result_complete);
    EXPECT_EQ(out, data);
  }
  xzd_state_release(state);
}

// The input length runs four bytes past the footer into a page that cannot be
// read: the decoder must stop at the footer without touching it.
TEST(Stream, BytesAfterTheFooterAreNeverRead) {
  Bytes data = make_arm_code(50000, 41);
  Bytes stream = xz_compress(data, "--check=crc32 --arm --lzma2=preset=6");
  const size_t page = (size_t)sysconf(_SC_PAGESIZE);
  // Rounded up to whole pages: with 4096-byte pages, a 5000-byte stream gets 8192.
  size_t span = (stream.size() + page - 1) / page * page;
  uint8_t* map = (uint8_t*)mmap(nullptr, span + page, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  // Pushed against the end of the readable pages, so the byte after the footer is the first one of
  // the closed page. A read there kills the test with a signal and does not show up as a failed
  // EXPECT.
  uint8_t* in = map + span - stream.size();
  std::memcpy(in, stream.data(), stream.size());
  ASSERT_EQ(mprotect(map + span, page, PROT_NONE), 0);
  for (XzResult expected : {result_complete}) {
    ScopedArena arena(64 * 1024);
    xzd_crc32_fill_table();
    XzStreamState* state = xzd_state_create(xzd_mode_single_call, 0);
    Bytes out(data.size());
    XzBufferDesc b = {in, 0, (uint32_t)stream.size() + 4, out.data(), 0, (uint32_t)out.size()};
    EXPECT_EQ(xzd_stream_decode(state, &b), expected);
    EXPECT_EQ(b.in_used, stream.size());
    EXPECT_EQ(out, data);
    xzd_state_release(state);
  }
  munmap(map, span + page);
}

}  // namespace
