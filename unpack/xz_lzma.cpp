// LZMA symbol decoder under the LZMA2 layer: range decoder, adaptive probability
// model and the symbol loop. The loop keeps the range decoder, the dictionary
// cursor and the model's scalars in locals and writes them back once at its end.
// It reads input with no bounds test per byte: the LZMA2 layer keeps a 21-byte
// margin behind input_limit, and one symbol reads at most 20 bytes.
#include "unpack/unpack.hpp"
#include "unpack/mem.hpp"

namespace {

// Probability groups, in their order inside XzLzma2State::probabilities.
enum : uint32_t {
  pos_states = 16,
  prob_match_flags = 0,                                // [state][pos_state]
  prob_rep_flags = prob_match_flags + 12 * pos_states, // [state]
  prob_rep0_flags = prob_rep_flags + 12,
  prob_rep1_flags = prob_rep0_flags + 12,
  prob_rep2_flags = prob_rep1_flags + 12,
  prob_rep0_long_flags = prob_rep2_flags + 12,         // [state][pos_state]
  prob_slot_trees = prob_rep0_long_flags + 12 * pos_states,  // [length class][64]
  prob_special_trees = prob_slot_trees + 4 * 64,       // slots 4..13
  prob_align_tree = prob_special_trees + 114,
  prob_match_len_coder = prob_align_tree + 16,
  prob_rep_len_coder = prob_match_len_coder + 514,
  prob_literal_coders = prob_rep_len_coder + 514,      // [coder][0x300]
  literal_coder_size = 0x300,

  // One length coder: choice, choice2, low[16][8], mid[16][8], high[256].
  len_choice = 0,
  len_choice2 = 1,
  len_low = 2,
  len_mid = len_low + pos_states * 8,
  len_high = len_mid + pos_states * 8,
  len_coder_size = len_high + 256,

  prob_bits = 11,
  prob_one = 1u << prob_bits,
  prob_move_bits = 5,
  rc_top = 1u << 24,
  first_literal_state_after_match = 7,
  match_len_min = 2,
};

static_assert(len_coder_size == 514, "length coder layout");
static_assert(prob_literal_coders == 1846, "probability layout");
static_assert(prob_literal_coders + 16 * literal_coder_size == xzd_lzma_probability_count,
              "probability count");

// The range decoder while the loop runs.
struct RangeCursor {
  uint32_t range;
  uint32_t code;
  const uint8_t* in;
};

XZD_INLINE void rc_normalise(RangeCursor& rc) {
  if (rc.range < rc_top) {
    rc.range <<= 8;
    rc.code = (rc.code << 8) + *rc.in++;
  }
}

XZD_INLINE uint32_t rc_bit(RangeCursor& rc, uint16_t* prob) {
  rc_normalise(rc);
  uint32_t p = *prob;
  uint32_t bound = (rc.range >> prob_bits) * p;
  if (rc.code < bound) {
    rc.range = bound;
    *prob = (uint16_t)(p + ((prob_one - p) >> prob_move_bits));
    return 0;
  }
  rc.range -= bound;
  rc.code -= bound;
  *prob = (uint16_t)(p - (p >> prob_move_bits));
  return 1;
}

// The bits of literals and trees are close to random, so a branch on each would be
// mispredicted half the time. These forms decode a bit without one: on A32 through
// conditional execution (the compiler spends half as many instructions again on it,
// with needless copies and zero-extensions), elsewhere through masks.
#if defined(__arm__) && !defined(__thumb__)
#define XZD_A32_BIT 1
// Normalise, bound = (range >> 11) * P, then the compare leaves C set for a 1 bit;
// none of the conditional instructions after it changes the flags. GCC hands
// inline assembly to the assembler in divided syntax; these steps are unified.
#define XZD_A32_UNIFIED ".syntax unified\n\t"
#define XZD_A32_DIVIDED "\n\t.syntax divided"
#define XZD_A32_BIT_STEPS                    \
  XZD_A32_UNIFIED                            \
  "cmp    %[range], #0x1000000\n\t"          \
  "lsllo  %[range], %[range], #8\n\t"        \
  "ldrblo %[t], [%[in]], #1\n\t"             \
  "orrlo  %[code], %[t], %[code], lsl #8\n\t" \
  "ldrh   %[p], %[prob]\n\t"                 \
  "lsr    %[t], %[range], #11\n\t"           \
  "mul    %[t], %[p], %[t]\n\t"              \
  "cmp    %[code], %[t]\n\t"                 \
  "movlo  %[range], %[t]\n\t"                \
  "subhs  %[range], %[range], %[t]\n\t"      \
  "subhs  %[code], %[code], %[t]\n\t"        \
  "rsblo  %[t], %[p], #2048\n\t"             \
  "addlo  %[p], %[p], %[t], lsr #5\n\t"      \
  "subhs  %[p], %[p], %[p], lsr #5\n\t"      \
  "strh   %[p], %[prob]\n\t"
#endif

// One bit with P into symbol: symbol = 2 * symbol + bit.
XZD_INLINE void rc_bit_into(RangeCursor& rc, uint16_t* prob, uint32_t& symbol) {
#ifdef XZD_A32_BIT
  uint32_t p, t;
  asm(XZD_A32_BIT_STEPS "adc    %[symbol], %[symbol], %[symbol]" XZD_A32_DIVIDED
      : [range] "+r"(rc.range), [code] "+r"(rc.code), [in] "+r"(rc.in),
        [symbol] "+r"(symbol), [prob] "+Q"(*prob), [p] "=&r"(p), [t] "=&r"(t)
      :
      : "cc", "memory");
#else
  rc_normalise(rc);
  uint32_t p = *prob;
  uint32_t bound = (rc.range >> prob_bits) * p;
  uint32_t bit = rc.code >= bound;
  uint32_t mask = 0u - bit;
  rc.range = bit ? rc.range - bound : bound;
  rc.code -= bound & mask;
  // P moves a 32nd of the way towards 0 for a 1 bit and towards 2048 for a 0 bit:
  // P - floor((P - 2017) / 32) equals P + (2048 - P) / 32 for the 0 bit.
  *prob = (uint16_t)(p - (uint32_t)((int32_t)(p - ((prob_one - 31) & ~mask)) >> prob_move_bits));
  symbol = (symbol << 1) + bit;
#endif
}

// One bit of a matched literal: the probability is chosen by the match byte's bit
// (match_bit) while the decoded bits agree with it, and offset keeps match_bit
// after a 1 bit and loses it after a 0 bit.
XZD_INLINE void rc_matched_bit_into(RangeCursor& rc, uint16_t* coder, uint32_t& symbol,
                                    uint32_t& match_byte, uint32_t& offset) {
  uint32_t match_bit = match_byte & offset;
  match_byte <<= 1;
  uint16_t* prob = coder + offset + match_bit + symbol;
#ifdef XZD_A32_BIT
  uint32_t p, t;
  asm(XZD_A32_BIT_STEPS
      "andhs  %[offset], %[offset], %[match_bit]\n\t"
      "biclo  %[offset], %[offset], %[match_bit]\n\t"
      "adc    %[symbol], %[symbol], %[symbol]" XZD_A32_DIVIDED
      : [range] "+r"(rc.range), [code] "+r"(rc.code), [in] "+r"(rc.in),
        [symbol] "+r"(symbol), [offset] "+r"(offset), [prob] "+Q"(*prob), [p] "=&r"(p),
        [t] "=&r"(t)
      : [match_bit] "r"(match_bit)
      : "cc", "memory");
#else
  rc_bit_into(rc, prob, symbol);
  offset &= match_bit ^ ((symbol & 1) - 1);
#endif
}

// Direct bits only halve range, so the bit that needs a normalisation follows no
// pattern a branch predictor could learn: it is normalised without a branch. The
// byte is read also when it is not taken; it still lies inside the input margin.
XZD_INLINE uint32_t rc_direct_bit(RangeCursor& rc) {
  uint32_t low = rc.range < rc_top;
  uint32_t next_code = (rc.code << 8) | *rc.in;
  rc.range = low ? rc.range << 8 : rc.range;
  rc.code = low ? next_code : rc.code;
  rc.in += low;
  rc.range >>= 1;
  uint32_t rest = rc.code - rc.range;
  uint32_t bit = (int32_t)rest >= 0;  // code went below zero: a 0 bit
  rc.code = bit ? rest : rc.code;
  return bit;
}

// count (at least 1) direct bits appended to value.
XZD_INLINE uint32_t rc_direct_bits(RangeCursor& rc, uint32_t value, uint32_t count) {
#ifdef XZD_A32_BIT
  // The sign of code - range decides, as in rc_direct_bit, also for a code that
  // corrupt input has pushed above range. Only halvings change range here, so
  // after one normalisation the next one comes exactly when range falls below 2^24
  // again: 8 - clz(range) bits later (at least 1, as one shift always lifts range
  // to 2^24 or more). Those bits go without the test.
  uint32_t t;
  asm(XZD_A32_UNIFIED
      "1:\n\t"
      "cmp    %[range], #0x1000000\n\t"
      "lsllo  %[range], %[range], #8\n\t"
      "ldrblo %[t], [%[in]], #1\n\t"
      "orrlo  %[code], %[t], %[code], lsl #8\n\t"
      "clz    %[t], %[range]\n\t"
      "rsb    %[t], %[t], #8\n\t"
      "cmp    %[t], %[count]\n\t"
      "movhi  %[t], %[count]\n\t"
      "sub    %[count], %[count], %[t]\n\t"
      "2:\n\t"
      "lsr    %[range], %[range], #1\n\t"
      "subs   %[code], %[code], %[range]\n\t"
      "addmi  %[code], %[code], %[range]\n\t"
      "lsl    %[value], %[value], #1\n\t"
      "addpl  %[value], %[value], #1\n\t"
      "subs   %[t], %[t], #1\n\t"
      "bne    2b\n\t"
      "cmp    %[count], #0\n\t"
      "bne    1b" XZD_A32_DIVIDED
      : [range] "+r"(rc.range), [code] "+r"(rc.code), [in] "+r"(rc.in), [value] "+r"(value),
        [count] "+r"(count), [t] "=&r"(t)
      :
      : "cc", "memory");
  return value;
#else
  do value = (value << 1) + rc_direct_bit(rc);
  while (--count > 0);
  return value;
#endif
}

// Bit tree, highest bit first: the symbol with its leading 1 at bit "bits". The
// unrolled form serves the single-call decoder, the boot path's; the multi-call
// one keeps its loops and so its code small.
template <bool unrolled>
XZD_INLINE uint32_t rc_tree_symbol(RangeCursor& rc, uint16_t* tree, uint32_t bits) {
  uint32_t symbol = 1;
  if constexpr (unrolled) {
#pragma GCC unroll 8
    for (uint32_t i = 0; i < bits; i++) rc_bit_into(rc, tree + symbol, symbol);
  } else {
#pragma GCC unroll 1
    for (uint32_t i = 0; i < bits; i++) rc_bit_into(rc, tree + symbol, symbol);
  }
  return symbol;
}

template <bool unrolled>
XZD_INLINE uint32_t rc_tree(RangeCursor& rc, uint16_t* tree, uint32_t bits) {
  return rc_tree_symbol<unrolled>(rc, tree, bits) - (1u << bits);
}

// Reverse bit tree, lowest bit first.
XZD_INLINE uint32_t rc_reverse_tree(RangeCursor& rc, uint16_t* tree, uint32_t bits) {
  uint32_t symbol = 1;
#ifdef XZD_A32_BIT
  for (uint32_t i = 0; i < bits; i++) rc_bit_into(rc, tree + symbol, symbol);
  // Below its leading 1, symbol holds the bits first decoded highest: reversed,
  // they are the value.
  uint32_t reversed;
  asm("rbit %0, %1" : "=r"(reversed) : "r"(symbol));
  return reversed >> (32 - bits);
#else
  uint32_t value = 0;
  for (uint32_t i = 0; i < bits; i++) {
    rc_bit_into(rc, tree + symbol, symbol);
    value |= (symbol & 1) << i;
  }
  return value;
#endif
}

// The four-bit reverse tree of the low distance bits, which every far match has:
// unrolled, as its length is known.
template <bool unrolled>
XZD_INLINE uint32_t rc_align_bits(RangeCursor& rc, uint16_t* tree) {
#ifdef XZD_A32_BIT
  uint32_t symbol = rc_tree_symbol<unrolled>(rc, tree, 4);
  uint32_t reversed;
  asm("rbit %0, %1" : "=r"(reversed) : "r"(symbol));
  return reversed >> 28;
#else
  return rc_reverse_tree(rc, tree, 4);
#endif
}

// xzd_lzma_decode_length: a match length 2..273.
template <bool unrolled>
XZD_INLINE uint32_t xzd_lzma_decode_length(RangeCursor& rc, uint16_t* coder, uint32_t pos_state) {
  if (!rc_bit(rc, coder + len_choice))
    return match_len_min + rc_tree<unrolled>(rc, coder + len_low + pos_state * 8, 3);
  if (!rc_bit(rc, coder + len_choice2))
    return match_len_min + 8 + rc_tree<unrolled>(rc, coder + len_mid + pos_state * 8, 3);
  return match_len_min + 16 + rc_tree<unrolled>(rc, coder + len_high, 8);
}

// The dictionary as the loop sees it. A linear window (single-call: the output
// itself) never wraps; a circular one (multi-call) does.
struct Window {
  uint8_t* buffer;
  uint32_t position;
  uint32_t filled;
  uint32_t limit;
  uint32_t capacity;
};

// The distance bits of a far match above its four align bits: count direct bits
// appended to top. On the host the match source is most likely out of the caches:
// its lines are asked for once only two direct bits are left, when the source is
// known to within 64 bytes. The image keeps one run of bits (QEMU models no cache,
// and the prefetch would only add instructions).
template <bool circular>
XZD_INLINE uint32_t decode_far_distance(RangeCursor& rc, const Window& w, uint32_t top,
                                        uint32_t count) {
#if defined(__arm__)
  (void)w;
  return rc_direct_bits(rc, top, count);
#else
  if (count > 2) top = rc_direct_bits(rc, top, count - 2);
  if (!circular) {
    uintptr_t above = (uintptr_t)(w.buffer + w.position) - ((uintptr_t)top << 6);
    __builtin_prefetch((const void*)(above - 64));
    __builtin_prefetch((const void*)(above - 1));
  }
  return rc_direct_bits(rc, top, 2);
#endif
}

// Distance of a plain match, as distance minus 1.
template <bool circular>
XZD_INLINE uint32_t decode_distance(RangeCursor& rc, uint16_t* probs, uint32_t len,
                                    const Window& w) {
  constexpr bool unrolled = !circular;
  uint32_t len_class = (len < 5 ? len : 5) - match_len_min;
  uint32_t slot = rc_tree<unrolled>(rc, probs + prob_slot_trees + 64 * len_class, 6);
  if (slot < 4) return slot;
  uint32_t bits = (slot >> 1) - 1;
  uint32_t dist = (2 | (slot & 1)) << bits;
  if (slot < 14)
    return dist + rc_reverse_tree(rc, probs + prob_special_trees + dist - slot - 1, bits);
  dist = decode_far_distance<circular>(rc, w, 2 | (slot & 1), bits - 4);
  return (dist << 4) + rc_align_bits<unrolled>(rc, probs + prob_align_tree);
}

// In a linear window the valid bytes are exactly those before position.
template <bool circular>
XZD_INLINE uint32_t window_filled(const Window& w) {
  return circular ? w.filled : w.position;
}

template <bool circular>
XZD_INLINE void note_written(Window& w) {
  if (circular && w.filled < w.position) w.filled = w.position;
}

template <bool circular>
XZD_INLINE uint32_t window_byte_back(const Window& w, uint32_t dist) {
  // The byte dist + 1 back from position; 0 in an empty window.
  if (window_filled<circular>(w) == 0) return 0;
  uint32_t index = w.position - dist - 1;
  if (circular && dist >= w.position) index += w.capacity;
  return w.buffer[index];
}

// Eight bytes through two (possibly unaligned) words where the target allows
// unaligned access, else byte by byte.
XZD_INLINE void copy_8_bytes(uint8_t* dst, const uint8_t* src) {
#if defined(__arm__) && !defined(__ARM_FEATURE_UNALIGNED)
#pragma GCC unroll 8
  for (int i = 0; i < 8; i++) dst[i] = src[i];
#else
  uint64_t v;
  xzd_copy_bytes(&v, src, 8);
  xzd_copy_bytes(dst, &v, 8);
#endif
}

// xzd_copy_match: copies min(limit - position, len) bytes from dist + 1 back, in
// increasing order so that an overlapping match repeats its pattern; the rest of
// the match stays in len.
template <bool circular>
XZD_INLINE void xzd_copy_match(Window& w, uint32_t& len, uint32_t dist) {
  const uint32_t room = w.limit - w.position;
  const uint32_t n = room < len ? room : len;
  len -= n;
  uint8_t* dst = w.buffer + w.position;
  if (!circular || dist < w.position) {
    const uint8_t* src = dst - dist - 1;
    w.position += n;
    if (!circular && dist >= 7 && room >= ((n + 7) & ~7u)) {
      // Linear window: [position, limit) is this pass's output, written in order, so
      // the copy may run up to 7 bytes past the match. With a period of 8 or more
      // each 8-byte read lies below the bytes it writes: the same result as byte
      // order.
#if defined(__arm__) && !defined(__ARM_FEATURE_UNALIGNED)
      if ((((uintptr_t)dst | (uintptr_t)src) & 3) == 0) {
        // Both on word boundaries: words, as no unaligned ones are allowed here.
        for (uint32_t i = 0; i < n; i += 8) {
          xzd_copy_bytes(__builtin_assume_aligned(dst + i, 4),
                         __builtin_assume_aligned(src + i, 4), 4);
          xzd_copy_bytes(__builtin_assume_aligned(dst + i + 4, 4),
                         __builtin_assume_aligned(src + i + 4, 4), 4);
        }
      } else
#endif
      for (uint32_t i = 0; i < n; i += 8) copy_8_bytes(dst + i, src + i);
    } else {
      for (uint32_t i = 0; i < n; i++) dst[i] = src[i];
    }
  } else {
    uint32_t from = w.position - dist - 1 + w.capacity;
    w.position += n;
    for (uint32_t i = 0; i < n; i++) {
      dst[i] = w.buffer[from++];
      if (from == w.capacity) from = 0;
    }
  }
  note_written<circular>(w);
}

XZD_INLINE uint32_t literal_transition(uint32_t state) {
  return state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
}

template <bool circular>
bool decode_symbols(XzLzma2State* s) {
  constexpr bool unrolled = !circular;
  XzDictionary& dict = s->dict;
  Window w{dict.buffer, dict.position, dict.filled, dict.limit, dict.capacity};
  const uint32_t window_size = dict.window_size;
  RangeCursor rc{s->rc.range, s->rc.code, s->rc.input + s->rc.input_pos};
  const uint8_t* const in_limit = s->rc.input + s->rc.input_limit;
  uint16_t* const probs = s->probabilities;
  const uint32_t lc = s->lc;
  const uint32_t lp_mask = s->lp_mask;
  const uint32_t pb_mask = s->pb_mask;
  uint32_t state = s->lzma_state;
  uint32_t rep0 = s->rep0, rep1 = s->rep1, rep2 = s->rep2, rep3 = s->rep3;
  uint32_t len = s->match_len;
  bool ok = true;

  // A match cut off at the previous limit is finished first; its distance passed
  // the test when it was decoded.
  if (w.position < w.limit && len > 0) xzd_copy_match<circular>(w, len, rep0);

  while (w.position < w.limit && rc.in <= in_limit) {
    const uint32_t pos_state = w.position & pb_mask;

    if (!rc_bit(rc, probs + prob_match_flags + state * pos_states + pos_state)) {
      uint32_t prev = window_byte_back<circular>(w, 0);
      uint16_t* coder = probs + prob_literal_coders +
                        literal_coder_size * (((w.position & lp_mask) << lc) + (prev >> (8 - lc)));
      uint32_t symbol = 1;
      if (state < first_literal_state_after_match) {
        symbol = rc_tree_symbol<unrolled>(rc, coder, 8);
      } else {
        // Matched literal: follow the match byte's bits until the first
        // disagreement; from there offset is 0 and the plain tree is used.
        uint32_t match_byte = window_byte_back<circular>(w, rep0) << 1;
        uint32_t offset = 0x100;
#ifdef XZD_A32_BIT
        // Fewer instructions once the plain tree takes over; elsewhere the exit's
        // branch would be mispredicted about once per literal.
        do rc_matched_bit_into(rc, coder, symbol, match_byte, offset);
        while (offset != 0 && symbol < 0x100);
        while (symbol < 0x100) rc_bit_into(rc, coder + symbol, symbol);
#else
        for (int i = 0; i < 8; i++) rc_matched_bit_into(rc, coder, symbol, match_byte, offset);
#endif
      }
      w.buffer[w.position++] = (uint8_t)symbol;
      note_written<circular>(w);
      state = literal_transition(state);
      continue;
    }

    if (!rc_bit(rc, probs + prob_rep_flags + state)) {
      // Plain match: a new distance.
      state = state < 7 ? 7 : 10;
      rep3 = rep2;
      rep2 = rep1;
      rep1 = rep0;
      len = xzd_lzma_decode_length<unrolled>(rc, probs + prob_match_len_coder, pos_state);
      rep0 = decode_distance<circular>(rc, probs, len, w);
    } else if (!rc_bit(rc, probs + prob_rep0_flags + state)) {
      if (!rc_bit(rc, probs + prob_rep0_long_flags + state * pos_states + pos_state)) {
        state = state < 7 ? 9 : 11;  // short rep: one byte from rep0
        len = 1;
      } else {
        state = state < 7 ? 8 : 11;
        len = xzd_lzma_decode_length<unrolled>(rc, probs + prob_rep_len_coder, pos_state);
      }
    } else {
      uint32_t dist;
      if (!rc_bit(rc, probs + prob_rep1_flags + state)) {
        dist = rep1;
      } else {
        if (!rc_bit(rc, probs + prob_rep2_flags + state)) {
          dist = rep2;
        } else {
          dist = rep3;
          rep3 = rep2;
        }
        rep2 = rep1;
      }
      rep1 = rep0;
      rep0 = dist;
      state = state < 7 ? 8 : 11;
      len = xzd_lzma_decode_length<unrolled>(rc, probs + prob_rep_len_coder, pos_state);
    }

    if (rep0 >= window_filled<circular>(w) || rep0 >= window_size) {
      ok = false;
      break;
    }
    xzd_copy_match<circular>(w, len, rep0);
  }

  if (ok) rc_normalise(rc);

  dict.position = w.position;
  dict.filled = window_filled<circular>(w);
  s->rc.range = rc.range;
  s->rc.code = rc.code;
  s->rc.input_pos = (uint32_t)(rc.in - s->rc.input);
  s->lzma_state = state;
  s->rep0 = rep0;
  s->rep1 = rep1;
  s->rep2 = rep2;
  s->rep3 = rep3;
  s->match_len = len;
  return ok;
}

}  // namespace

extern "C" {

void xzd_rc_reset(XzRangeDecoder* rc) {
  rc->range = 0xFFFFFFFFu;
  rc->code = 0;
  rc->init_left = 5;
}

void xzd_lzma_reset(XzLzma2State* s) {
  s->lzma_state = 0;
  s->rep0 = s->rep1 = s->rep2 = s->rep3 = 0;
  for (uint32_t i = 0; i < xzd_lzma_probability_count; i++) s->probabilities[i] = prob_one / 2;
  xzd_rc_reset(&s->rc);
}

bool xzd_lzma_decode_symbols(XzLzma2State* s) {
  return s->dict.mode == xzd_mode_single_call ? decode_symbols<false>(s) : decode_symbols<true>(s);
}

}  // extern "C"
