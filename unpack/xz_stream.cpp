// XZ stream decoder: a step machine over the stream header, the blocks (header,
// data through the filter chain, padding, check), the Index and the footer. Every
// step can stop at any input byte and go on at the next call (multi-call mode); in
// single-call mode one call runs the whole stream.
#include "unpack/unpack.hpp"
#include "unpack/mem.hpp"

namespace {

enum StreamStep : uint32_t {
  step_stream_header = 0,
  step_block_start = 1,
  step_block_header = 2,
  step_block_data = 3,
  step_block_padding = 4,
  step_block_check = 5,
  step_index_records = 6,
  step_index_padding = 7,
  step_index_crc32 = 8,
  step_stream_footer = 9,
};

enum : uint32_t {
  check_none = 0,
  check_crc32 = 1,
  stream_header_size = 12,
  filter_id_arm = 0x07,
  filter_id_lzma2 = 0x21,
  lzma2_max_dict_byte = 39,
};

constexpr uint64_t size_absent = ~(uint64_t)0;

inline void put_le(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// Advances chain_crc over the digest's 24-byte form.
void digest_chain(XzSizeDigest* d) {
  uint8_t form[24];
  put_le(form, d->unpadded_sum, 8);
  put_le(form + 8, d->unpacked_sum, 8);
  put_le(form + 16, d->chain_crc, 4);
  put_le(form + 20, 0, 4);
  d->chain_crc = xzd_crc32_update(d->chain_crc, form, sizeof form);
}

bool digest_equal(const XzSizeDigest* a, const XzSizeDigest* b) {
  return a->unpadded_sum == b->unpadded_sum && a->unpacked_sum == b->unpacked_sum &&
         a->chain_crc == b->chain_crc;
}

// Compares the input with a 32-bit CRC, least significant byte first; bit_shift
// keeps the place across calls.
XzResult compare_crc32_field(XzStreamState* s, XzBufferDesc* b) {
  while (s->bit_shift < 32) {
    if (b->in_used == b->in_size) return result_need_more;
    if (b->in_ptr[b->in_used] != ((s->crc32 >> s->bit_shift) & 0xFF)) return result_corrupt_data;
    b->in_used++;
    s->bit_shift += 8;
  }
  s->crc32 = 0;
  s->bit_shift = 0;
  return result_complete;
}

XzResult decode_stream_header(XzStreamState* s, XzBufferDesc* b) {
  if (!xzd_fill_header_buffer(s, b)) return result_need_more;
  s->step = step_block_start;
  const uint8_t* h = s->hbuf;
  if (h[0] != 0xFD || h[1] != 0x37 || h[2] != 0x7A || h[3] != 0x58 || h[4] != 0x5A ||
      h[5] != 0x00)
    return result_bad_magic;
  if (xzd_crc32_update(0, h + 6, 2) != xzd_get_le32(h + 8)) return result_corrupt_data;
  if (h[6] != 0 || h[7] > 15) return result_unsupported_options;
  s->check_type = h[7];
  if (s->check_type > check_crc32) return result_unsupported_options;
  return result_complete;
}

XzResult decode_block_start(XzStreamState* s, XzBufferDesc* b) {
  if (b->in_used == b->in_size) return result_need_more;
  uint8_t first = b->in_ptr[b->in_used];
  if (first == 0x00) {
    // The Index indicator counts in the Index's size and CRC32.
    s->in_start = b->in_used;
    b->in_used++;
    s->step = step_index_records;
    return result_complete;
  }
  s->header_size = s->hbuf_size = ((uint32_t)first + 1) * 4;
  s->hbuf_fill = 0;
  s->step = step_block_header;
  return result_complete;
}

// Reads an optional size field of the block header; it must end before the CRC32.
XzResult read_header_size_field(XzStreamState* s, bool present, uint64_t* field) {
  if (!present) {
    *field = size_absent;
    return result_complete;
  }
  if (xzd_read_multibyte_int(s, s->hbuf, &s->hbuf_fill, s->hbuf_size) != result_complete)
    return result_corrupt_data;
  *field = s->multibyte_value;
  return result_complete;
}

XzResult decode_block_header(XzStreamState* s, XzBufferDesc* b) {
  if (!xzd_fill_header_buffer(s, b)) return result_need_more;
  s->hbuf_size -= 4;
  const uint8_t* h = s->hbuf;
  if (xzd_crc32_update(0, h, s->hbuf_size) != xzd_get_le32(h + s->hbuf_size))
    return result_corrupt_data;

  uint8_t flags = h[1];
  s->hbuf_fill = 2;
  if (flags & 0x3E) return result_unsupported_options;
  if (read_header_size_field(s, flags & 0x40, &s->header_packed_size) != result_complete ||
      read_header_size_field(s, flags & 0x80, &s->header_unpacked_size) != result_complete)
    return result_corrupt_data;

  s->bcj_active = flags & 0x01;
  if (s->bcj_active) {
    if (s->hbuf_size - s->hbuf_fill < 2) return result_unsupported_options;
    if (h[s->hbuf_fill++] != filter_id_arm) return result_unsupported_options;
    xzd_bcj_reset(s->bcj);
    if (h[s->hbuf_fill++] != 0x00) return result_unsupported_options;  // start offset
  }

  if (s->hbuf_size - s->hbuf_fill < 2) return result_corrupt_data;
  if (h[s->hbuf_fill++] != filter_id_lzma2) return result_unsupported_options;
  if (h[s->hbuf_fill++] != 0x01) return result_unsupported_options;
  if (s->hbuf_size - s->hbuf_fill < 1) return result_corrupt_data;
  uint32_t dict_byte = h[s->hbuf_fill++];
  if (dict_byte > lzma2_max_dict_byte) return result_unsupported_options;

  XzLzma2State* lzma2 = s->lzma2;
  xzd_lzma2_reset(lzma2, dict_byte);
  if (s->mode != xzd_mode_single_call) {
    XzDictionary* dict = &lzma2->dict;
    if (dict->window_size > dict->window_max) return result_dict_over_limit;
    dict->capacity = dict->window_size;
    if (s->mode == xzd_mode_multi_call && dict->allocated < dict->window_size) {
      dict->allocated = dict->window_size;
      if (dict->buffer != nullptr) arena_release(dict->buffer);
      dict->buffer = (uint8_t*)arena_alloc((int32_t)dict->window_size);
      if (dict->buffer == nullptr) {
        dict->allocated = 0;
        return result_out_of_memory;
      }
    }
  }

  while (s->hbuf_fill < s->hbuf_size)
    if (h[s->hbuf_fill++] != 0x00) return result_unsupported_options;

  s->hbuf_fill = 0;
  s->step = step_block_data;
  s->block_packed = 0;
  s->block_unpacked = 0;
  return result_complete;
}

XzResult decode_block_data(XzStreamState* s, XzBufferDesc* b) {
  s->in_start = b->in_used;
  s->out_start = b->out_used;
  XzResult r = s->bcj_active ? xzd_bcj_run(s->bcj, s->lzma2, b) : xzd_lzma2_decode(s->lzma2, b);

  s->block_packed += b->in_used - s->in_start;
  s->block_unpacked += b->out_used - s->out_start;
  if (s->block_packed > s->header_packed_size || s->block_unpacked > s->header_unpacked_size)
    return result_corrupt_data;
  if (s->check_type == check_crc32)
    s->crc32 = xzd_crc32_update(s->crc32, b->out_ptr + s->out_start, b->out_used - s->out_start);
  if (r != result_complete) return r;

  if ((s->header_packed_size != size_absent && s->header_packed_size != s->block_packed) ||
      (s->header_unpacked_size != size_absent && s->header_unpacked_size != s->block_unpacked))
    return result_corrupt_data;

  XzSizeDigest* d = &s->block_digest;
  d->unpadded_sum += s->header_size + s->block_packed + (s->check_type == check_crc32 ? 4 : 0);
  d->unpacked_sum += s->block_unpacked;
  digest_chain(d);
  s->block_count++;
  s->step = step_block_padding;
  return result_complete;
}

XzResult decode_block_padding(XzStreamState* s, XzBufferDesc* b) {
  while (s->block_packed & 3) {
    if (b->in_used == b->in_size) return result_need_more;
    if (b->in_ptr[b->in_used] != 0x00) return result_corrupt_data;
    b->in_used++;
    s->block_packed++;
  }
  s->step = step_block_check;
  return result_complete;
}

XzResult decode_block_check(XzStreamState* s, XzBufferDesc* b) {
  if (s->check_type == check_crc32) {
    XzResult r = compare_crc32_field(s, b);
    if (r != result_complete) return r;
  }
  s->step = step_block_start;
  return result_complete;
}

XzResult decode_index_records(XzStreamState* s, XzBufferDesc* b) {
  while (s->index_step == 0 || s->index_records_left != 0) {
    XzResult r = xzd_read_multibyte_int(s, b->in_ptr, &b->in_used, b->in_size);
    if (r != result_complete) {
      xzd_index_account(s, b);
      return r;
    }
    switch (s->index_step) {
      case 0:
        s->index_records_left = s->multibyte_value;
        if (s->index_records_left != s->block_count) return result_corrupt_data;
        s->index_step = 1;
        break;
      case 1:
        s->index_digest.unpadded_sum += s->multibyte_value;
        s->index_step = 2;
        break;
      default:
        s->index_digest.unpacked_sum += s->multibyte_value;
        digest_chain(&s->index_digest);
        s->index_records_left--;
        s->index_step = 1;
        break;
    }
  }
  s->step = step_index_padding;
  return result_complete;
}

XzResult decode_index_padding(XzStreamState* s, XzBufferDesc* b) {
  while ((s->index_size + b->in_used - s->in_start) & 3) {
    if (b->in_used == b->in_size) {
      xzd_index_account(s, b);
      return result_need_more;
    }
    if (b->in_ptr[b->in_used] != 0x00) return result_corrupt_data;
    b->in_used++;
  }
  xzd_index_account(s, b);
  if (!digest_equal(&s->block_digest, &s->index_digest)) return result_corrupt_data;
  s->step = step_index_crc32;
  return result_complete;
}

XzResult decode_index_crc32(XzStreamState* s, XzBufferDesc* b) {
  XzResult r = compare_crc32_field(s, b);
  if (r != result_complete) return r;
  s->hbuf_size = stream_header_size;
  s->step = step_stream_footer;
  return result_complete;
}

XzResult decode_stream_footer(XzStreamState* s, XzBufferDesc* b) {
  if (!xzd_fill_header_buffer(s, b)) return result_need_more;
  const uint8_t* f = s->hbuf;
  if (f[10] != 0x59 || f[11] != 0x5A) return result_corrupt_data;
  if (xzd_crc32_update(0, f + 4, 6) != xzd_get_le32(f)) return result_corrupt_data;
  if (s->index_size / 4 != xzd_get_le32(f + 4)) return result_corrupt_data;
  if (f[8] != 0 || f[9] != s->check_type) return result_corrupt_data;
  return result_complete;
}

// Runs the steps until one of them stops: for want of input, at a fault, or (the
// footer) at the end of the stream.
XzResult run_steps(XzStreamState* s, XzBufferDesc* b) {
  for (;;) {
    XzResult r;
    switch (s->step) {
      case step_stream_header: r = decode_stream_header(s, b); break;
      case step_block_start: r = decode_block_start(s, b); break;
      case step_block_header: r = decode_block_header(s, b); break;
      case step_block_data: r = decode_block_data(s, b); break;
      case step_block_padding: r = decode_block_padding(s, b); break;
      case step_block_check: r = decode_block_check(s, b); break;
      case step_index_records: r = decode_index_records(s, b); break;
      case step_index_padding: r = decode_index_padding(s, b); break;
      case step_index_crc32: r = decode_index_crc32(s, b); break;
      default: return decode_stream_footer(s, b);
    }
    if (r != result_complete) return r;
  }
}

}  // namespace

extern "C" {

void xzd_stream_reset(XzStreamState* s) {
  s->step = step_stream_header;
  s->stall_flag = 0;
  s->bit_shift = 0;
  s->crc32 = 0;
  s->block_packed = 0;
  s->block_unpacked = 0;
  s->block_count = 0;
  s->block_digest = XzSizeDigest{0, 0, 0};
  s->index_step = 0;
  s->index_size = 0;
  s->index_records_left = 0;
  s->index_digest = XzSizeDigest{0, 0, 0};
  s->hbuf_fill = 0;
  s->hbuf_size = stream_header_size;
}

bool xzd_fill_header_buffer(XzStreamState* s, XzBufferDesc* b) {
  uint32_t n = xzd_min32(b->in_size - b->in_used, s->hbuf_size - s->hbuf_fill);
  xzd_copy_bytes(s->hbuf + s->hbuf_fill, b->in_ptr + b->in_used, n);
  b->in_used += n;
  s->hbuf_fill += n;
  if (s->hbuf_fill < s->hbuf_size) return false;
  s->hbuf_fill = 0;
  return true;
}

XzResult xzd_read_multibyte_int(XzStreamState* s, const uint8_t* bytes, uint32_t* position,
                                uint32_t size) {
  if (s->bit_shift == 0) s->multibyte_value = 0;
  while (*position < size) {
    uint8_t byte = bytes[(*position)++];
    s->multibyte_value |= (uint64_t)(byte & 0x7F) << s->bit_shift;
    if (byte < 0x80) {
      // Only the value 0 may end in a zero byte: every value has one encoding.
      if (byte == 0 && s->bit_shift != 0) return result_corrupt_data;
      s->bit_shift = 0;
      return result_complete;
    }
    s->bit_shift += 7;
    if (s->bit_shift == 63) return result_corrupt_data;  // a 9th byte with bit 7 set
  }
  return result_need_more;
}

void xzd_index_account(XzStreamState* s, XzBufferDesc* b) {
  uint32_t n = b->in_used - s->in_start;
  s->index_size += n;
  s->crc32 = xzd_crc32_update(s->crc32, b->in_ptr + s->in_start, n);
}

XzResult xzd_stream_decode(XzStreamState* s, XzBufferDesc* b) {
  if (s->mode == xzd_mode_single_call) xzd_stream_reset(s);
  const uint32_t in_entry = b->in_used;
  const uint32_t out_entry = b->out_used;
  s->in_start = b->in_used;

  XzResult r = run_steps(s, b);

  if (s->mode == xzd_mode_single_call) {
    if (r == result_need_more)
      r = b->in_used == b->in_size ? result_corrupt_data : result_no_progress;
    if (r != result_complete) {
      b->in_used = in_entry;
      b->out_used = out_entry;
    }
    return r;
  }

  if (r == result_need_more && b->in_used == in_entry && b->out_used == out_entry) {
    if (s->stall_flag) r = result_no_progress;
    s->stall_flag = 1;
  } else {
    s->stall_flag = 0;
  }
  return r;
}

}  // extern "C"
