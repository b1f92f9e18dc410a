// The unpack step of the boot image: XZ decoder, arena allocator and unpack driver.
// The same sources build into the image (freestanding, position independent) and
// into the host tools and tests.
#pragma once

#include "unpack/xz_buffer.hpp"
#include "unpack/xz_lzma2.hpp"
#include "unpack/xz_bcj.hpp"
#include "unpack/xz_stream.hpp"

extern "C" {

// The arena: [arena_start, arena_limit), bump allocation with a live-block count.
// All of it lives in the zeroed data and is reached through the address table.
extern uintptr_t arena_start;    // set by the boot code before the unpack step
extern uintptr_t arena_limit;    // 0 sets no limit
extern uintptr_t arena_cursor;   // next free byte; 0 until the first allocation
extern int32_t arena_live_count;

// CRC32 table, built by decompress_xz_buffer on every call.
extern uint32_t crc32_lookup[256];

// A 4-byte-aligned block of at least size bytes inside the arena, or NULL.
void* arena_alloc(int32_t size);

// Gives one block back; the arena rewinds when the last live block is released.
void arena_release(void* block);

// Fills crc32_lookup (reflected polynomial 0xEDB88320).
void xzd_crc32_fill_table(void);

// CRC32 of count bytes continued from crc (0 starts a new one).
uint32_t xzd_crc32_update(uint32_t crc, const uint8_t* bytes, uint32_t count);

// A decoder in mode 0 (single-call) or 2 (multi-call, dictionary from the arena
// up to dict_max bytes), or NULL when the arena is exhausted.
XzStreamState* xzd_state_create(uint32_t mode, uint32_t dict_max);

// Releases a decoder made by xzd_state_create, its multi-call dictionary first.
void xzd_state_release(XzStreamState* state);

// The unpack driver's message for a decoder outcome; NULL for result_complete.
const char* xzd_result_message(XzResult result);

// Unpacks the XZ stream at input into output in one call. 0 on success; otherwise
// error has been called once with the failure's message and the result is -1.
int32_t decompress_xz_buffer(const uint8_t* input, uint32_t input_length, uint8_t* output,
                             void (*error)(const char* message));

}  // extern "C"
