/*
 * Encodes LZMA symbols into range-coded bytes while keeping the model and dictionary in step with
 * what a decoder would hold. Each symbol method codes its choice bits under the current state,
 * then moves the state on and appends the resulting bytes to the window. The window grows last
 * because its size selects the position-dependent probabilities. Finishing a chunk flushes the
 * range coder but keeps the model, so later chunks can continue from it.
 */
#include "lzma_writer.hpp"

#include <algorithm>

namespace {

// Treats an array of any rank as one run of uint16_t; 1024 is half of the 2048 probability scale.
template <typename T, size_t N>
void fill_half(T (&probs)[N]) {
  uint16_t* p = reinterpret_cast<uint16_t*>(probs);
  std::fill(p, p + sizeof probs / sizeof(uint16_t), 1024);
}

// Literals lead back to state 0 step by step: after a match in state 7 the states are 4, 1, 0.
uint32_t next_state_after_literal(uint32_t s) { return s < 4 ? 0 : s < 10 ? s - 3 : s - 6; }

}  // namespace

// pending counts the cached byte plus the 0xFF bytes held behind it, which a carry turns to 0x00.
// With cache 0x12, pending 3 and a carry, the output is 13 00 00. As pending starts at 1 with
// cache 0, a chunk begins with a zero byte.
void LzmaWriter::Encoder::shift_low() {
  // A byte is settled once no carry can reach it: low below 0xFF000000, or a carry
  // that has just happened.
  if ((uint32_t)low < 0xFF000000u || (low >> 32) != 0) {
    uint8_t carry = (uint8_t)(low >> 32);
    uint8_t byte = cache;
    do {
      out.push_back((uint8_t)(byte + carry));
      byte = 0xFF;
    } while (--pending != 0);
    cache = (uint8_t)(low >> 24);
  }
  pending++;
  low = (low & 0x00FFFFFFu) << 8;
}

// prob is the chance of a 0 in 2048ths. From 1024, a 0 raises it to 1056 and a 1 lowers it to 992;
// the shifts stop it at 31 and 2017, so neither part of the range becomes empty.
void LzmaWriter::Encoder::bit(uint16_t& prob, uint32_t b) {
  uint32_t bound = (range >> 11) * prob;
  if (b == 0) {
    range = bound;
    prob = (uint16_t)(prob + ((2048 - prob) >> 5));
  } else {
    low += bound;
    range -= bound;
    prob = (uint16_t)(prob - (prob >> 5));
  }
  while (range < (1u << 24)) {
    range <<= 8;
    shift_low();
  }
}

void LzmaWriter::Encoder::direct_bits(uint32_t value, uint32_t count) {
  while (count-- > 0) {
    range >>= 1;
    if ((value >> count) & 1) low += range;
    while (range < (1u << 24)) {
      range <<= 8;
      shift_low();
    }
  }
}

LzmaWriter::LzmaWriter(uint32_t lc, uint32_t lp, uint32_t pb) : lc_(lc), lp_(lp), pb_(pb) {
  reset_state();
}

void LzmaWriter::reset_state() {
  state_ = 0;
  std::fill(reps_, reps_ + 4, 0);
  fill_half(is_match_);
  fill_half(is_rep_);
  fill_half(is_rep0_);
  fill_half(is_rep1_);
  fill_half(is_rep2_);
  fill_half(is_rep0_long_);
  fill_half(slot_);
  fill_half(special_);
  fill_half(align_);
  // Relies on LengthCoder holding nothing but uint16_t, with choice first.
  uint16_t* m = &match_len_.choice;
  std::fill(m, m + sizeof match_len_ / 2, 1024);
  uint16_t* r = &rep_len_.choice;
  std::fill(r, r + sizeof rep_len_ / 2, 1024);
  fill_half(literal_);
}

// The leading 1 in symbol marks the depth, giving each bit prefix its own node: 5 in three bits
// uses nodes 1, 3 and 6.
void LzmaWriter::tree(uint16_t* probs, uint32_t bits, uint32_t value) {
  uint32_t symbol = 1;
  while (bits-- > 0) {
    uint32_t b = (value >> bits) & 1;
    rc_.bit(probs[symbol], b);
    symbol = symbol * 2 + b;
  }
}

void LzmaWriter::reverse_tree(uint16_t* probs, uint32_t bits, uint32_t value) {
  uint32_t symbol = 1;
  for (uint32_t i = 0; i < bits; i++) {
    uint32_t b = (value >> i) & 1;
    rc_.bit(probs[symbol], b);
    symbol = symbol * 2 + b;
  }
}

void LzmaWriter::literal(uint8_t byte) {
  const uint32_t pos = (uint32_t)window_.size();
  rc_.bit(is_match_[state_][pos_state()], 0);
  uint32_t prev = window_.empty() ? 0 : window_.back();
  // With lc 3 and lp 1, position 5 after byte 0x61 selects coder (1 << 3) + 3 = 11.
  uint16_t* coder = literal_[((pos & ((1u << lp_) - 1)) << lc_) + (prev >> (8 - lc_))];
  if (state_ < 7) {
    tree(coder, 8, byte);
  } else {
    // Matched literal: the match byte's bits steer the probabilities until the
    // first bit that differs.
    uint32_t match_byte = window_[pos - reps_[0] - 1];
    uint32_t symbol = 1;
    bool agree = true;
    for (int i = 7; i >= 0; i--) {
      uint32_t b = (byte >> i) & 1;
      uint32_t mb = (match_byte >> i) & 1;
      // The 0x300 entries are three sets of 0x100: plain, match bit 0 and match bit 1. The first
      // differing bit still uses a match set, since agree changes after it is coded.
      uint16_t& p = agree ? coder[0x100 + (mb << 8) + symbol] : coder[symbol];
      rc_.bit(p, b);
      symbol = symbol * 2 + b;
      agree = agree && b == mb;
    }
  }
  window_.push_back(byte);
  state_ = next_state_after_literal(state_);
}

void LzmaWriter::length(LengthCoder& c, uint32_t len) {
  // Lengths 2..9 go to low, 10..17 to mid and 18..273 to high.
  const uint32_t v = len - 2;
  if (v < 8) {
    rc_.bit(c.choice, 0);
    tree(c.low[pos_state()], 3, v);
  } else if (v < 16) {
    rc_.bit(c.choice, 1);
    rc_.bit(c.choice2, 0);
    tree(c.mid[pos_state()], 3, v - 8);
  } else {
    rc_.bit(c.choice, 1);
    rc_.bit(c.choice2, 1);
    tree(c.high, 8, v - 16);
  }
}

void LzmaWriter::distance(uint32_t len, uint32_t d) {
  uint32_t len_class = std::min(len, 5u) - 2;
  if (d < 4) {
    tree(slot_[len_class], 6, d);
    return;
  }
  uint32_t top = 31;
  while (!(d >> top)) top--;
  // The slot holds the top two bits of d and their place. For d = 100, top is 6 and the next bit
  // 1, so slot is 13, k is 5, base is 96 and the remainder 4 goes out in five bits.
  const uint32_t slot = 2 * top + ((d >> (top - 1)) & 1);
  tree(slot_[len_class], 6, slot);
  const uint32_t k = (slot >> 1) - 1;
  const uint32_t base = (2 | (slot & 1)) << k;
  if (slot < 14) {
    reverse_tree(special_[slot - 4], k, d - base);
  } else {
    rc_.direct_bits((d - base) >> 4, k - 4);
    // From slot 14 on base is a multiple of 16, so d & 15 equals the low bits of d - base.
    reverse_tree(align_, 4, d & 15);
  }
}

void LzmaWriter::copy(uint32_t len) {
  if (reps_[0] >= window_.size()) {
    // The decoder must refuse the match; zeros keep the count of bytes.
    window_.insert(window_.end(), len, 0);
    return;
  }
  // Goes byte by byte because a copy may read bytes it has just written: "ab" with rep0 1 and
  // length 3 appends "aba".
  for (uint32_t i = 0; i < len; i++) window_.push_back(window_[window_.size() - reps_[0] - 1]);
}

void LzmaWriter::match(uint32_t len, uint32_t rep0) {
  rc_.bit(is_match_[state_][pos_state()], 1);
  rc_.bit(is_rep_[state_], 0);
  state_ = state_ < 7 ? 7 : 10;
  length(match_len_, len);
  distance(len, rep0);
  reps_[3] = reps_[2];
  reps_[2] = reps_[1];
  reps_[1] = reps_[0];
  reps_[0] = rep0;
  copy(len);
}

void LzmaWriter::short_rep() {
  rc_.bit(is_match_[state_][pos_state()], 1);
  rc_.bit(is_rep_[state_], 1);
  rc_.bit(is_rep0_[state_], 0);
  rc_.bit(is_rep0_long_[state_][pos_state()], 0);
  state_ = state_ < 7 ? 9 : 11;
  copy(1);
}

void LzmaWriter::rep(int which, uint32_t len) {
  rc_.bit(is_match_[state_][pos_state()], 1);
  rc_.bit(is_rep_[state_], 1);
  if (which == 0) {
    rc_.bit(is_rep0_[state_], 0);
    rc_.bit(is_rep0_long_[state_][pos_state()], 1);
  } else {
    rc_.bit(is_rep0_[state_], 1);
    if (which == 1) {
      rc_.bit(is_rep1_[state_], 0);
    } else {
      rc_.bit(is_rep1_[state_], 1);
      rc_.bit(is_rep2_[state_], which == 2 ? 0 : 1);
    }
    uint32_t d = reps_[which];
    // Moves the chosen distance to the front and keeps the order of the others: 300, 200, 100, 0
    // with which = 2 becomes 100, 300, 200, 0.
    for (int i = which; i > 0; i--) reps_[i] = reps_[i - 1];
    reps_[0] = d;
  }
  state_ = state_ < 7 ? 8 : 11;
  length(rep_len_, len);
  copy(len);
}

Bytes LzmaWriter::finish_chunk() {
  // Five shifts push out the cached byte and all four bytes of low, so the decoder's code ends at
  // exactly 0.
  for (int i = 0; i < 5; i++) rc_.shift_low();
  Bytes out = rc_.out;
  rc_ = Encoder();
  return out;
}

Bytes lzma_chunk(uint8_t control, uint32_t unpacked, const Bytes& packed, int props) {
  // Sizes are stored minus one, so both must be at least 1 or they wrap; 3000 unpacked bytes are
  // written as 0x0BB7.
  const uint32_t u = unpacked - 1, p = (uint32_t)packed.size() - 1;
  Bytes out = {(uint8_t)(control | ((u >> 16) & 0x1F)), (uint8_t)(u >> 8), (uint8_t)u,
               (uint8_t)(p >> 8), (uint8_t)p};
  if (props >= 0) out.push_back((uint8_t)props);
  out.insert(out.end(), packed.begin(), packed.end());
  return out;
}
