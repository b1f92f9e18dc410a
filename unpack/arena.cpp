// Bump allocator over the unpack arena. Blocks carry no header and are never freed
// one by one: the arena rewinds to its start when the last live block is released.
#include "unpack/unpack.hpp"

extern "C" {

uintptr_t arena_start;
uintptr_t arena_limit;
uintptr_t arena_cursor;
int32_t arena_live_count;

void* arena_alloc(int32_t size) {
  if (size < 0) return nullptr;
  uintptr_t cursor = arena_cursor != 0 ? arena_cursor : arena_start;
  uintptr_t block = (cursor + 3) & ~(uintptr_t)3;
  uintptr_t end = block + (uint32_t)size;
  // A request that would wrap the address space can never fit: park the cursor at
  // the top so that this and every later request is refused until the rewind.
  if (block < cursor || end < block) {
    arena_cursor = ~(uintptr_t)0;
    return nullptr;
  }
  // The cursor moves even when the request is refused below.
  arena_cursor = end;
  if (arena_limit != 0 && end >= arena_limit) return nullptr;
  arena_live_count++;
  return (void*)block;
}

void arena_release(void* block) {
  (void)block;  // only the number of releases counts
  arena_live_count--;
  if (arena_live_count == 0) arena_cursor = arena_start;
}

}  // extern "C"
