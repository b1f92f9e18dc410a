// Outcome codes and the buffer descriptor shared by every stage of the XZ decoder.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

// Outcome of every decoding operation (a signed 32-bit integer).
enum XzResult : int32_t {
  result_need_more = 0,          // more input or output room needed
  result_complete = 1,           // stream (or block data) finished, all checks passed
  result_check_unsupported = 2,  // reserved; never produced
  result_out_of_memory = 3,      // arena allocation failed (multi-call dictionary)
  result_dict_over_limit = 4,    // block dictionary above the decoder's maximum
  result_bad_magic = 5,          // input does not start with the XZ magic
  result_unsupported_options = 6,
  result_corrupt_data = 7,
  result_no_progress = 8,
};

// The buffers of one decoding call. The decoder reads only in_ptr[in_used..in_size)
// and writes only out_ptr[out_used..out_size), advancing both counts.
struct XzBufferDesc {
  const uint8_t* in_ptr;
  uint32_t in_used;
  uint32_t in_size;
  uint8_t* out_ptr;
  uint32_t out_used;
  uint32_t out_size;
};

}  // extern "C"

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(XzBufferDesc) == 24, "six 32-bit fields on the image");
#endif
