// LZMA2 chunk decoder: parses the chunks of one block, copies stored chunks, runs
// the LZMA symbol loop over compressed chunks and keeps the dictionary. In
// single-call mode the output buffer is the dictionary, so decoded bytes land at
// their final place and nothing is copied; in multi-call mode the dictionary is a
// circular window from the arena and the flush copies out of it.
#include "unpack/unpack.hpp"
#include "unpack/mem.hpp"

namespace {

enum ChunkStep : uint32_t {
  chunk_control = 0,
  chunk_unpacked_high = 1,
  chunk_unpacked_low = 2,
  chunk_packed_high = 3,
  chunk_packed_low = 4,
  chunk_properties = 5,
  chunk_rc_start = 6,
  chunk_lzma_data = 7,
  chunk_stored_data = 8,
};

enum : uint32_t {
  margin = xzd_lzma2_input_margin,
  tail_window = 2 * xzd_lzma2_input_margin,  // input bytes the tail holds at a time
};

inline bool single_call(const XzLzma2State* s) { return s->dict.mode == xzd_mode_single_call; }

void reset_dictionary(XzLzma2State* s, const XzBufferDesc* b) {
  XzDictionary* d = &s->dict;
  if (single_call(s)) {
    d->buffer = b->out_ptr + b->out_used;
    d->capacity = b->out_size - b->out_used;
  }
  d->flushed = d->position = d->filled = d->limit = 0;
}

enum ControlOutcome { control_end_of_data, control_chunk_follows, control_refused };

// The control byte of a chunk (see the control byte table of the LZMA2 format).
ControlOutcome take_control(XzLzma2State* s, const XzBufferDesc* b, uint8_t c) {
  if (c == 0x00) return control_end_of_data;
  if (c == 0x01 || c >= 0xE0) {
    s->dict_reset_pending = 0;
    s->props_pending = 1;
    reset_dictionary(s, b);
  } else if (s->dict_reset_pending) {
    return control_refused;
  }

  if (c >= 0x80) {
    s->unpacked_left = (uint32_t)(c & 0x1F) << 16;
    s->chunk_step = chunk_unpacked_high;
    if (c >= 0xC0) {
      s->props_pending = 0;
      s->next_step = chunk_properties;
    } else if (s->props_pending) {
      return control_refused;
    } else {
      s->next_step = chunk_rc_start;
      if (c >= 0xA0) xzd_lzma_reset(s);
    }
    return control_chunk_follows;
  }
  if (c > 0x02) return control_refused;
  s->chunk_step = chunk_packed_high;
  s->next_step = chunk_stored_data;
  return control_chunk_follows;
}

// Properties byte p = (pb * 5 + lp) * 9 + lc.
bool take_properties(XzLzma2State* s, uint32_t p) {
  if (p > 224) return false;
  uint32_t pb = 0;
  while (p >= 45) {
    p -= 45;
    pb++;
  }
  uint32_t lp = 0;
  while (p >= 9) {
    p -= 9;
    lp++;
  }
  s->pb_mask = (1u << pb) - 1;
  s->lc = p;
  if (p + lp > 4) return false;
  s->lp_mask = (1u << lp) - 1;
  xzd_lzma_reset(s);
  return true;
}

// Runs the symbol loop over the tail buffer (the last bytes of the input or of the
// chunk) and then over the caller's input while it keeps the 21-byte margin.
bool feed_symbol_loop(XzLzma2State* s, XzBufferDesc* b) {
  XzRangeDecoder* rc = &s->rc;
  uint32_t avail = b->in_size - b->in_used;

  if (s->tail_fill > 0 || s->packed_left == 0) {
    uint32_t n = xzd_min32(xzd_min32(tail_window - s->tail_fill, avail),
                           s->packed_left - s->tail_fill);
    xzd_copy_bytes(s->tail + s->tail_fill, b->in_ptr + b->in_used, n);
    uint32_t total = s->tail_fill + n;
    if (total == s->packed_left) {
      // The chunk's last byte is here: zeros behind it keep the loop's reads inside.
      xzd_zero_bytes(s->tail + total, xzd_lzma2_tail_size - total);
      rc->input_limit = total;
    } else if (total < margin) {
      s->tail_fill = total;
      b->in_used += n;
      return true;
    } else {
      rc->input_limit = total - margin;
    }
    rc->input = s->tail;
    rc->input_pos = 0;
    if (!xzd_lzma_decode_symbols(s) || rc->input_pos > total) return false;
    s->packed_left -= rc->input_pos;
    if (rc->input_pos < s->tail_fill) {
      // Only bytes that were already held were used; the copied ones stay in the input.
      s->tail_fill -= rc->input_pos;
      xzd_move_bytes(s->tail, s->tail + rc->input_pos, s->tail_fill);
      return true;
    }
    b->in_used += rc->input_pos - s->tail_fill;
    s->tail_fill = 0;
    avail = b->in_size - b->in_used;
  }

  if (avail >= margin) {
    rc->input = b->in_ptr;
    rc->input_pos = b->in_used;
    rc->input_limit =
        avail >= s->packed_left + margin ? b->in_used + s->packed_left : b->in_size - margin;
    if (!xzd_lzma_decode_symbols(s)) return false;
    uint32_t consumed = rc->input_pos - b->in_used;
    if (consumed > s->packed_left) return false;
    s->packed_left -= consumed;
    b->in_used = rc->input_pos;
    avail = b->in_size - b->in_used;
  }

  if (avail < margin) {
    uint32_t n = xzd_min32(avail, s->packed_left);
    xzd_copy_bytes(s->tail, b->in_ptr + b->in_used, n);
    s->tail_fill = n;
    b->in_used += n;
  }
  return true;
}

// Counts the bytes of the last pass as output (single-call: they are already in
// place; multi-call: they are copied out of the window).
void flush_dictionary(XzLzma2State* s, XzBufferDesc* b) {
  XzDictionary* d = &s->dict;
  uint32_t n = d->position - d->flushed;
  if (!single_call(s)) {
    uint32_t from = d->flushed;
    if (d->position == d->capacity) d->position = 0;
    xzd_copy_bytes(b->out_ptr + b->out_used, d->buffer + from, n);
  }
  d->flushed = d->position;
  b->out_used += n;
  s->unpacked_left -= n;
}

// One pass over an LZMA chunk; need_more returns to the caller, complete means the
// main loop goes on.
XzResult decode_lzma_pass(XzLzma2State* s, XzBufferDesc* b) {
  XzDictionary* d = &s->dict;
  uint32_t room = xzd_min32(b->out_size - b->out_used, s->unpacked_left);
  d->limit = d->capacity - d->position <= room ? d->capacity : d->position + room;

  if (!feed_symbol_loop(s, b)) return result_corrupt_data;
  flush_dictionary(s, b);

  if (s->unpacked_left == 0) {
    if (s->packed_left != 0 || s->match_len != 0 || s->rc.code != 0) return result_corrupt_data;
    xzd_rc_reset(&s->rc);
    s->chunk_step = chunk_control;
    return result_complete;
  }
  if (b->out_used == b->out_size) return result_need_more;
  if (b->in_used == b->in_size && s->tail_fill < s->packed_left) return result_need_more;
  return result_complete;
}

// Copies stored data into the dictionary (and, in multi-call mode, to the output).
XzResult copy_stored(XzLzma2State* s, XzBufferDesc* b) {
  XzDictionary* d = &s->dict;
  if (s->packed_left == 0) {
    s->chunk_step = chunk_control;
    return result_complete;
  }
  for (;;) {
    if (b->out_used >= b->out_size) return result_need_more;
    uint32_t n = xzd_min32(xzd_min32(d->capacity - d->position, b->out_size - b->out_used),
                           xzd_min32(s->packed_left, b->in_size - b->in_used));
    s->packed_left -= n;
    const uint8_t* src = b->in_ptr + b->in_used;
    xzd_move_bytes(d->buffer + d->position, src, n);
    d->position += n;
    if (d->filled < d->position) d->filled = d->position;
    if (!single_call(s)) {
      if (d->position == d->capacity) d->position = 0;
      xzd_move_bytes(b->out_ptr + b->out_used, src, n);
    }
    d->flushed = d->position;
    b->out_used += n;
    b->in_used += n;
    if (s->packed_left == 0) {
      s->chunk_step = chunk_control;
      return result_complete;
    }
    if (b->in_used == b->in_size) return result_need_more;
  }
}

}  // namespace

extern "C" {

void xzd_lzma2_reset(XzLzma2State* s, uint32_t dict_byte) {
  s->dict.window_size = (2u | (dict_byte & 1)) << (dict_byte / 2 + 11);
  s->match_len = 0;
  s->chunk_step = chunk_control;
  s->dict_reset_pending = 1;
  s->tail_fill = 0;
}

XzResult xzd_lzma2_decode(XzLzma2State* s, XzBufferDesc* b) {
  while (b->in_used < b->in_size || s->chunk_step == chunk_lzma_data) {
    XzResult r = result_complete;
    switch (s->chunk_step) {
      case chunk_control:
        switch (take_control(s, b, b->in_ptr[b->in_used++])) {
          case control_end_of_data: return result_complete;
          case control_refused: return result_corrupt_data;
          case control_chunk_follows: break;
        }
        break;
      case chunk_unpacked_high:
        s->unpacked_left += (uint32_t)b->in_ptr[b->in_used++] << 8;
        s->chunk_step = chunk_unpacked_low;
        break;
      case chunk_unpacked_low:
        s->unpacked_left += (uint32_t)b->in_ptr[b->in_used++] + 1;
        s->chunk_step = chunk_packed_high;
        break;
      case chunk_packed_high:
        s->packed_left = (uint32_t)b->in_ptr[b->in_used++] << 8;
        s->chunk_step = chunk_packed_low;
        break;
      case chunk_packed_low:
        s->packed_left += (uint32_t)b->in_ptr[b->in_used++] + 1;
        s->chunk_step = s->next_step;
        break;
      case chunk_properties:
        if (!take_properties(s, b->in_ptr[b->in_used++])) return result_corrupt_data;
        s->chunk_step = chunk_rc_start;
        [[fallthrough]];
      case chunk_rc_start:
        if (s->packed_left < 5) return result_corrupt_data;
        while (s->rc.init_left > 0) {
          if (b->in_used == b->in_size) return result_need_more;
          s->rc.code = (s->rc.code << 8) + b->in_ptr[b->in_used++];
          s->rc.init_left--;
        }
        s->packed_left -= 5;
        s->chunk_step = chunk_lzma_data;
        [[fallthrough]];
      case chunk_lzma_data:
        r = decode_lzma_pass(s, b);
        break;
      default:
        r = copy_stored(s, b);
        break;
    }
    if (r != result_complete) return r;
  }
  return result_need_more;
}

}  // extern "C"
