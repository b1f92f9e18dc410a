// The arena allocator's rules, and what one decode takes of the arena.
#include <gtest/gtest.h>

#include "builder.hpp"

namespace {

// An arena over a caller-chosen address range; the memory is never touched.
struct ArenaGlobals {
  ArenaGlobals(uintptr_t start, uintptr_t limit) {
    arena_start = start;
    arena_limit = limit;
    arena_cursor = 0;
    arena_live_count = 0;
  }
  ~ArenaGlobals() { arena_start = arena_limit = arena_cursor = 0, arena_live_count = 0; }
};

TEST(Arena, FirstBlockStartsAtAlignedStartAndBlocksAreAligned) {
  ArenaGlobals g(0x10001, 0x20000);
  EXPECT_EQ(arena_alloc(5), (void*)0x10004);
  EXPECT_EQ(arena_alloc(3), (void*)0x1000C);  // 0x10009 rounded up
  EXPECT_EQ(arena_alloc(0), (void*)0x10010);  // size 0 is a live block too
  EXPECT_EQ(arena_live_count, 3);
  EXPECT_EQ(arena_cursor, 0x10010u);
}

TEST(Arena, NegativeSizeChangesNothing) {
  ArenaGlobals g(0x10000, 0x20000);
  ASSERT_NE(arena_alloc(8), nullptr);
  uintptr_t cursor = arena_cursor;
  EXPECT_EQ(arena_alloc(-1), nullptr);
  EXPECT_EQ(arena_alloc(INT32_MIN), nullptr);
  EXPECT_EQ(arena_cursor, cursor);
  EXPECT_EQ(arena_live_count, 1);
}

TEST(Arena, BlockEndingAtLimitIsRefusedAndTheCursorStaysMoved) {
  ArenaGlobals g(0x10000, 0x10100);
  EXPECT_NE(arena_alloc(0x80), nullptr);
  EXPECT_EQ(arena_alloc(0x80), nullptr);  // would end exactly at the limit
  EXPECT_EQ(arena_cursor, 0x10100u);
  EXPECT_EQ(arena_alloc(4), nullptr);  // would have fitted before the refusal
  EXPECT_EQ(arena_live_count, 1);
  arena_release(nullptr);  // the last live block: rewind
  EXPECT_EQ(arena_cursor, 0x10000u);
  EXPECT_EQ(arena_alloc(0xFC), (void*)0x10000);  // ends one byte before the limit
}

TEST(Arena, ZeroLimitSetsNoLimit) {
  ArenaGlobals g(0x10000, 0);
  EXPECT_EQ(arena_alloc(0x7FFFFFF0), (void*)0x10000);
  EXPECT_NE(arena_alloc(0x1000), nullptr);
  EXPECT_EQ(arena_live_count, 2);
}

TEST(Arena, RequestsThatWouldWrapTheAddressSpaceAreRefused) {
  const uintptr_t top = ~(uintptr_t)0;
  ArenaGlobals g(top - 0x100 + 1, 0);
  EXPECT_NE(arena_alloc(0x10), nullptr);
  EXPECT_EQ(arena_alloc(0x7FFFFFFF), nullptr);  // no limit, yet it cannot fit
  EXPECT_EQ(arena_alloc(4), nullptr);           // refused until the rewind
  arena_release(nullptr);
  EXPECT_EQ(arena_cursor, arena_start);
  EXPECT_NE(arena_alloc(4), nullptr);
}

// With a limit, an end that wraps past the top of the address space would land
// below the limit: it must be refused all the same.
TEST(Arena, WrappingRequestIsRefusedBelowALimitToo) {
  const uintptr_t top = ~(uintptr_t)0;
  ArenaGlobals g(top - 0xFF, top);
  EXPECT_NE(arena_alloc(0x10), nullptr);
  EXPECT_EQ(arena_alloc(0x7FFFFFFF), nullptr);
  EXPECT_EQ(arena_live_count, 1);
  EXPECT_EQ(arena_alloc(4), nullptr);  // refused until the rewind
}

TEST(Arena, ReleasesInAnyOrderRewindOnlyAtZero) {
  ArenaGlobals g(0x10000, 0x20000);
  void* a = arena_alloc(16);
  void* b = arena_alloc(16);
  void* c = arena_alloc(16);
  arena_release(b);
  arena_release(a);
  EXPECT_EQ(arena_cursor, 0x10030u);  // one block still live
  arena_release(c);
  EXPECT_EQ(arena_live_count, 0);
  EXPECT_EQ(arena_cursor, 0x10000u);
  // More releases than allocations: the count goes negative and the rewind waits.
  arena_release(nullptr);
  EXPECT_EQ(arena_live_count, -1);
  ASSERT_NE(arena_alloc(8), nullptr);
  EXPECT_EQ(arena_live_count, 0);
  EXPECT_EQ(arena_cursor, 0x10008u);
}

// The high-water mark of one boot-path decode, and the arena left as it was.
TEST(Arena, DecodeFitsHalfTheArenaAndLeavesItAsItWas) {
  Bytes data = make_arm_code(200000, 1);
  Bytes stream = xz_compress(data, "--check=crc32 --arm --lzma2=preset=6");
  Bytes bad = stream;
  bad[bad.size() / 2] ^= 0x55;

  ScopedArena arena(64 * 1024);
  for (const Bytes* s : {&stream, &bad, &stream}) {
    xzd_crc32_fill_table();
    XzStreamState* state = xzd_state_create(xzd_mode_single_call, 0);
    ASSERT_NE(state, nullptr);
    const uintptr_t high_water = arena_cursor;
    EXPECT_EQ((uintptr_t)state, arena.start());  // the same place every time
    EXPECT_LT(high_water - arena.start(), 32u * 1024);
    std::printf("arena high-water mark of one decode: %zu bytes\n",
                (size_t)(high_water - arena.start()));

    Bytes out(data.size());
    XzBufferDesc buf = {s->data(), 0, (uint32_t)s->size(), out.data(), 0, (uint32_t)out.size()};
    XzResult r = xzd_stream_decode(state, &buf);
    EXPECT_EQ(arena_cursor, high_water);  // nothing more is taken while decoding
    xzd_state_release(state);
    EXPECT_EQ(arena_live_count, 0);
    EXPECT_EQ(arena_cursor, arena.start());
    if (s == &stream) {
      EXPECT_EQ(r, result_complete);
      EXPECT_EQ(out, data);
    } else {
      EXPECT_NE(r, result_complete);
    }
  }
}

TEST(Arena, CreationReleasesWhatItTookWhenTheArenaIsTooSmall) {
  for (size_t size : {sizeof(XzStreamState) / 2, sizeof(XzStreamState) + 40,
                      sizeof(XzStreamState) + sizeof(XzBcjState) + 1000}) {
    ScopedArena arena(size);
    EXPECT_EQ(xzd_state_create(xzd_mode_single_call, 0), nullptr) << size;
    EXPECT_EQ(arena_live_count, 0);
  }
}

TEST(Arena, MultiCallDictionaryComesFromTheArenaAndIsReleased) {
  Bytes data = make_text(100000, 2);
  Bytes stream = xz_compress(data, "--check=crc32 --lzma2=preset=1,dict=64KiB");
  // Too small for the 64 KiB window: out of memory, with nothing left live.
  {
    ScopedArena arena(64 * 1024);
    xzd_crc32_fill_table();
    XzStreamState* state = xzd_state_create(xzd_mode_multi_call, 1u << 30);
    ASSERT_NE(state, nullptr);
    Bytes out(data.size());
    XzBufferDesc buf = {stream.data(), 0, (uint32_t)stream.size(), out.data(), 0,
                        (uint32_t)out.size()};
    EXPECT_EQ(xzd_stream_decode(state, &buf), result_out_of_memory);
    xzd_state_release(state);
    EXPECT_EQ(arena_live_count, 0);
  }
  // Over the decoder's dictionary maximum.
  DecodeResult r = decode_multi(stream, 4096, 4096, 32 * 1024);
  EXPECT_EQ(r.result, result_dict_over_limit);
  r = decode_multi(stream, 4096, 4096, 64 * 1024);
  EXPECT_EQ(r.result, result_complete);
  EXPECT_EQ(r.output, data);
}

// Multi-call mode takes a new window only for a block whose dictionary is larger
// than the window it holds; the old one is released, and its room comes back only
// with the rewind.
TEST(Arena, MultiCallWindowGrowsOnlyForALargerDictionary) {
  const Bytes data = make_text(70000, 3);
  auto block = [&](uint8_t dict_byte) {
    BlockPlan b;
    b.header_body = lzma2_header(dict_byte);
    b.lzma2 = lzma2_stored(Bytes(data.begin(), data.begin() + 60000), true);
    b.lzma2.push_back(0x00);
    b.plain = Bytes(data.begin(), data.begin() + 60000);
    return b;
  };
  const size_t states = (sizeof(XzStreamState) + 3) / 4 * 4 + (sizeof(XzBcjState) + 3) / 4 * 4 +
                        (sizeof(XzLzma2State) + 3) / 4 * 4;
  // Room for the states and one 64 KiB window (dictionary byte 8), not for 4 KiB more.
  const size_t room = states + (64 << 10) + 1024;
  const struct {
    uint8_t first, second;
    XzResult result;
  } cases[] = {{8, 0, result_complete}, {8, 8, result_complete}, {0, 8, result_out_of_memory}};
  for (const auto& c : cases) {
    Bytes stream = build_stream(1, {block(c.first), block(c.second)}).bytes;
    ScopedArena arena(room);
    xzd_crc32_fill_table();
    XzStreamState* state = xzd_state_create(xzd_mode_multi_call, 1u << 20);
    ASSERT_NE(state, nullptr);
    Bytes out(2 * 60000);
    XzBufferDesc b = {stream.data(), 0, (uint32_t)stream.size(), out.data(), 0, (uint32_t)out.size()};
    XzResult r;
    do r = xzd_stream_decode(state, &b);
    while (r == result_need_more);
    EXPECT_EQ(r, c.result) << (int)c.first << " then " << (int)c.second;
    if (r == result_complete) {
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + 60000, data.begin()));
      EXPECT_TRUE(std::equal(out.begin() + 60000, out.end(), data.begin()));
    }
    xzd_state_release(state);
    EXPECT_EQ(arena_live_count, 0);
    EXPECT_EQ(arena_cursor, arena.start());
  }
}

}  // namespace
