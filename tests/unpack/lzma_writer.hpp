// Writes LZMA chunk data symbol by symbol, so that tests can give the decoder exact
// symbol sequences: a distance one past the valid bytes, a match that runs past its
// chunk, a short rep as the first symbol. The model (12 states, literal coders by lc
// and lp, two length coders, distance slots, four repeated distances) is kept
// here independently of the decoder's own layout.
#pragma once

#include <cstdint>

#include "support.hpp"

class LzmaWriter {
 public:
  LzmaWriter(uint32_t lc = 3, uint32_t lp = 0, uint32_t pb = 2);

  // The properties byte of the model: (pb * 5 + lp) * 9 + lc.
  uint8_t properties() const { return (uint8_t)((pb_ * 5 + lp_) * 9 + lc_); }

  // A dictionary reset: the bytes before it no longer count (position 0).
  void reset_dictionary() { window_.clear(); }
  // Bytes that reach the dictionary without this writer (a stored chunk).
  void stored(const Bytes& data) { window_.insert(window_.end(), data.begin(), data.end()); }
  // State reset: state 0, distances 0, every probability at one half.
  void reset_state();

  void literal(uint8_t byte);
  // A plain match; rep0 is the distance minus 1 (0xFFFFFFFF: distance 2^32).
  void match(uint32_t len, uint32_t rep0);
  void short_rep();
  // A repeated-distance match with rep0 (which = 0) .. rep3 (which = 3).
  void rep(int which, uint32_t len);

  // The packed bytes of the chunk so far, the five range-coder start bytes included;
  // the range coder starts afresh for the next chunk, the model carries over.
  Bytes finish_chunk();

  // The dictionary's bytes since the last reset, as a decoder must produce them
  // (a match from beyond them, which the decoder refuses, stands as zeros here).
  const Bytes& window() const { return window_; }

 private:
  struct Encoder {
    uint64_t low = 0;
    uint32_t range = 0xFFFFFFFFu;
    uint8_t cache = 0;
    uint64_t pending = 1;
    Bytes out;
    void shift_low();
    void bit(uint16_t& prob, uint32_t bit);
    void direct_bits(uint32_t value, uint32_t count);
  };
  struct LengthCoder {
    uint16_t choice, choice2, low[16][8], mid[16][8], high[256];
  };

  void tree(uint16_t* probs, uint32_t bits, uint32_t value);
  void reverse_tree(uint16_t* probs, uint32_t bits, uint32_t value);
  void length(LengthCoder& coder, uint32_t len);
  void distance(uint32_t len, uint32_t rep0);
  void copy(uint32_t len);
  uint32_t pos_state() const { return (uint32_t)window_.size() & ((1u << pb_) - 1); }

  uint32_t lc_, lp_, pb_;
  Encoder rc_;
  Bytes window_;
  uint32_t state_ = 0;
  uint32_t reps_[4] = {0, 0, 0, 0};
  uint16_t is_match_[12][16], is_rep_[12], is_rep0_[12], is_rep1_[12], is_rep2_[12],
      is_rep0_long_[12][16];
  uint16_t slot_[4][64];
  uint16_t special_[10][32];  // slots 4..13, nodes 1..2^k - 1
  uint16_t align_[16];
  LengthCoder match_len_, rep_len_;
  uint16_t literal_[16][0x300];
};

// One LZMA chunk: the control byte (its low five bits are set from the unpacked
// size), the sizes, the properties byte when props >= 0, and the packed bytes.
Bytes lzma_chunk(uint8_t control, uint32_t unpacked, const Bytes& packed, int props = -1);
