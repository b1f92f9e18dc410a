/*
 * Builds a byte image by appending randomly chosen pieces until the requested size is reached,
 * then cuts it to exactly that size. One generator runs through all the emitters, so adding,
 * removing or reordering a draw changes the rest of the image for a given seed. The list of
 * function offsets is shared too: emit_function adds to it and takes call targets from it, and the
 * pointer tables read it.
 */
#include "kernel_like.hpp"

#include "bench_rng.hpp"

#include <cstring>
#include <string>

namespace {

// Least significant byte first: 0xE92D4000 is stored as 00 40 2D E9.
void put32(std::vector<uint8_t>& v, uint32_t w) {
  for (int i = 0; i < 4; i++) v.push_back((uint8_t)(w >> (8 * i)));
}

// A function: prologue, a body of common instruction shapes with BL calls to
// earlier functions, epilogue, a literal pool.
void emit_function(std::vector<uint8_t>& v, BenchRng& r, std::vector<uint32_t>& functions) {
  uint32_t here = (uint32_t)v.size();
  // Recorded before the body is written, so a function may also call itself.
  functions.push_back(here);
  // The shift drops 0 to 3 registers from the low end of the list: 0 leaves 0x0FF0 (r4-r11), 3
  // leaves 0x0F80 (r7-r11).
  put32(v, 0xE92D4000u | (0x0FF0u & (0xFFu << (4 + r.below(4)))));  // push {..., lr}
  uint32_t body = 8 + r.below(120);
  for (uint32_t i = 0; i < body; i++) {
    uint32_t rd = r.low(8), rn = r.low(13), imm = r.low(64) * 4;
    uint32_t pc = (uint32_t)v.size();
    switch (r.below(16)) {
      case 0: case 1: case 2: {  // bl to a known function, absolute targets repeat
        // One of the latest 64 entries; the min keeps the index inside a shorter list.
        uint32_t target = functions[functions.size() - 1 - r.below((uint32_t)std::min<size_t>(functions.size(), 64))];
        if (r.below(4) == 0) target = functions[r.below((uint32_t)functions.size())];
        // The offset counts words from pc + 8, and the mask keeps the low 24 bits of a backward
        // one: target 0 from pc 0x100 gives 0xFFFFBE.
        put32(v, 0xEB000000u | (((target - pc - 8) >> 2) & 0xFFFFFFu));
        break;
      }
      case 3: case 4: put32(v, 0xE5900000u | rn << 16 | rd << 12 | imm); break;  // ldr
      case 5: put32(v, 0xE5800000u | rn << 16 | rd << 12 | imm); break;          // str
      case 6: put32(v, 0xE1A00000u | rd << 12 | r.below(8)); break;              // mov
      case 7: put32(v, 0xE2800000u | rn << 16 | rd << 12 | r.below(256)); break; // add
      case 8: put32(v, 0xE3500000u | rn << 16 | r.below(32)); break;             // cmp
      // Conditions 0 to 13 only, which leaves out 14, the unconditional branch.
      case 9: put32(v, 0x0A000000u | (r.below(14) << 28) | r.below(32)); break;  // b<cond>
      case 10: put32(v, 0xE59F0000u | rd << 12 | r.below(256) * 4); break;       // ldr pc-rel
      case 11: put32(v, 0xE3A00000u | rd << 12 | r.below(256)); break;           // mov imm
      case 12: put32(v, 0xE0800000u | rn << 16 | rd << 12 | r.below(13)); break; // add reg
      case 13: put32(v, 0xE1500000u | rn << 16 | r.below(13)); break;            // cmp reg
      case 14: put32(v, 0xE3C00000u | rn << 16 | rd << 12 | r.below(256)); break;// bic
      default: put32(v, 0xE2400000u | rn << 16 | rd << 12 | r.below(64)); break; // sub
    }
  }
  put32(v, 0xE8BD8000u | (0x0FF0u & (0xFFu << (4 + r.below(4)))));  // pop {..., pc}
  uint32_t pool = r.below(6);
  for (uint32_t i = 0; i < pool; i++) put32(v, 0xC0008000u + r.below(0x800000) * 4);
}

const char* const words[] = {
    "device", "driver", "failed", "to", "register", "memory", "irq", "clock", "probe",
    "error", "%s", "%d", "0x%08x", "cannot", "allocate", "buffer", "interrupt", "timeout",
    "reset", "bus", "power", "domain", "regulator", "gpio", "pinctrl", "of_node", "dma",
    "channel", "invalid", "parameter", "unable", "map", "resource", "kernel", "module"};

// Treats bytes as a minimum, since the last string is finished even when it runs past the end.
void emit_strings(std::vector<uint8_t>& v, BenchRng& r, size_t bytes) {
  size_t end = v.size() + bytes;
  while (v.size() < end) {
    uint32_t n = 2 + r.below(8);
    std::string s;
    for (uint32_t i = 0; i < n; i++) {
      if (i) s += ' ';
      s += words[r.below(sizeof words / sizeof words[0])];
    }
    s += r.below(3) ? "\n" : "";
    v.insert(v.end(), s.begin(), s.end());
    v.push_back(0);
  }
}

}  // namespace

std::vector<uint8_t> make_kernel_like_image(size_t size, uint32_t seed) {
  // The 32-bit seed changes only the low half, so the state is never 0, where a xorshift would
  // stay.
  BenchRng r{0x9E3779B97F4A7C15ull ^ seed};
  std::vector<uint8_t> v;
  v.reserve(size + 4096);
  // The initial entry lets a pointer table come before the first function; below(0) would divide
  // by zero.
  std::vector<uint32_t> functions{0};
  while (v.size() < size) {
    uint32_t kind = r.below(100);
    if (kind < 78) {
      emit_function(v, r, functions);
    } else if (kind < 92) {
      emit_strings(v, r, 256 + r.below(2048));
    } else if (kind < 98) {
      uint32_t n = 16 + r.below(256);  // pointer table
      for (uint32_t i = 0; i < n; i++) put32(v, 0xC0008000u + functions[r.below((uint32_t)functions.size())]);
    } else {
      v.insert(v.end(), 256 + r.below(8192), 0);  // zero fill
    }
  }
  v.resize(size);
  return v;
}
