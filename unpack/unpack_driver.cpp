// The unpack driver: one single-call decode of the payload into the destination,
// and the decoder's construction from the arena.
#include "unpack/unpack.hpp"

extern "C" {

// Builds the decoder from three arena blocks in the order stream, filter, LZMA2 state. A failed
// allocation gives back the blocks already taken, so a NULL return leaves none of them counted as
// live.
XzStreamState* xzd_state_create(uint32_t mode, uint32_t dict_max) {
  XzStreamState* stream = (XzStreamState*)arena_alloc((int32_t)sizeof(XzStreamState));
  if (stream == nullptr) return nullptr;
  stream->mode = mode;

  XzBcjState* bcj = (XzBcjState*)arena_alloc((int32_t)sizeof(XzBcjState));
  if (bcj == nullptr) {
    arena_release(stream);
    return nullptr;
  }
  bcj->single_call = mode == xzd_mode_single_call ? 1 : 0;
  stream->bcj = bcj;

  XzLzma2State* lzma2 = (XzLzma2State*)arena_alloc((int32_t)sizeof(XzLzma2State));
  if (lzma2 == nullptr) {
    arena_release(bcj);
    arena_release(stream);
    return nullptr;
  }
  lzma2->dict.window_max = dict_max;
  // Multi-call mode starts with no dictionary block, and the null buffer tells xzd_state_release
  // that there is nothing to give back. In single-call mode both fields stay unset here.
  if (mode == xzd_mode_multi_call) {
    lzma2->dict.buffer = nullptr;
    lzma2->dict.allocated = 0;
  }
  lzma2->dict.mode = mode;
  stream->lzma2 = lzma2;

  // Runs last because the stream must already hold its mode and both sub-states.
  xzd_stream_reset(stream);
  return stream;
}

void xzd_state_release(XzStreamState* stream) {
  XzLzma2State* lzma2 = stream->lzma2;
  // The mode is tested first: a single-call window is the caller's output, not an arena block, so
  // it must not be released.
  if (lzma2->dict.mode != xzd_mode_single_call && lzma2->dict.buffer != nullptr)
    arena_release(lzma2->dict.buffer);
  arena_release(lzma2);
  arena_release(stream->bcj);
  arena_release(stream);
}

const char* xzd_result_message(XzResult result) {
  switch (result) {
    case result_complete:
      return nullptr;
    case result_out_of_memory:
      return "XZ decompressor ran out of memory";
    case result_bad_magic:
      return "Input is not in the XZ format (wrong magic bytes)";
    case result_unsupported_options:
      return "Input was encoded with settings that are not supported by this XZ decoder";
    case result_corrupt_data:
    case result_no_progress:
      return "XZ-compressed data is corrupt";
    // Also reached by result_need_more (0), so a decode that stops early counts as a failure in
    // decompress_xz_buffer.
    default:
      return "Bug in the XZ decompressor";
  }
}

int32_t decompress_xz_buffer(const uint8_t* input, uint32_t input_length, uint8_t* output,
                             void (*error)(const char* message)) {
  // Must precede decoding, since xzd_crc32_update reads the table without checking that it is
  // filled.
  xzd_crc32_fill_table();

  XzStreamState* stream = xzd_state_create(xzd_mode_single_call, 0);
  if (stream == nullptr) {
    error(xzd_result_message(result_out_of_memory));
    return -1;
  }

  // No output limit: the room behind the destination is the boot road's concern.
  XzBufferDesc buf = {input, 0, input_length, output, 0, 0xFFFFFFFFu};
  XzResult result = xzd_stream_decode(stream, &buf);
  // The outcome is already in a local, so the decoder is released on success and failure alike,
  // before error is called.
  xzd_state_release(stream);

  const char* message = xzd_result_message(result);
  if (message == nullptr) return 0;
  error(message);
  return -1;
}

}  // extern "C"
