// Unpack speed of the boot image's decoder against liblzma's
// lzma_stream_buffer_decode, on a kernel-like payload packed as the image packs it
// (CRC32 check, ARM branch filter, LZMA2 preset 9 with a dictionary that covers
// the whole kernel), followed by the unpacked-size word.
//
// A second payload, literal-heavy (few long matches), exercises the literal loops.
// Each round times both decoders back to back; the median of the rounds' ratios
// and their spread are printed for each payload.
//
//   orvane-unpack-bench [--size MiB] [--literal-size MiB] [--repeat N] [--input FILE]
#include <lzma.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel_like.hpp"
#include "literal_heavy.hpp"
#include "unpack/unpack.hpp"

namespace {

std::vector<uint8_t> pack_like_the_image(const std::vector<uint8_t>& kernel) {
  lzma_options_lzma lzma2;
  lzma_lzma_preset(&lzma2, 9);
  uint32_t dict = 4096;
  while (dict < kernel.size() && dict < (64u << 20)) dict *= 2;
  lzma2.dict_size = dict;
  lzma_filter filters[] = {{LZMA_FILTER_ARM, nullptr},
                           {LZMA_FILTER_LZMA2, &lzma2},
                           {LZMA_VLI_UNKNOWN, nullptr}};
  std::vector<uint8_t> packed(lzma_stream_buffer_bound(kernel.size()) + 4);
  size_t pos = 0;
  if (lzma_stream_buffer_encode(filters, LZMA_CHECK_CRC32, nullptr, kernel.data(), kernel.size(),
                                packed.data(), &pos, packed.size()) != LZMA_OK) {
    std::fprintf(stderr, "liblzma could not pack the payload\n");
    std::exit(1);
  }
  uint32_t size = (uint32_t)kernel.size();
  for (int i = 0; i < 4; i++) packed[pos++] = (uint8_t)(size >> (8 * i));
  packed.resize(pos);
  return packed;
}

void report_error(const char* message) { std::fprintf(stderr, "decoder: %s\n", message); }

struct Timing {
  double ours_best = 1e30, theirs_best = 1e30;
  std::vector<double> ratios;  // liblzma's time over ours, one per round
};

double seconds_of(void (*run)(void*), void* context) {
  auto t0 = std::chrono::steady_clock::now();
  run(context);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The two decoders alternate within a round, and which goes first alternates from
// round to round, so that both see the same machine conditions.
struct Payload {
  const char* name;
  std::vector<uint8_t> plain;
  std::vector<uint8_t> packed;
  std::vector<uint8_t> ours, theirs;
};

void run_ours(void* context) {
  static std::unique_ptr<uint8_t[]> arena(new uint8_t[64 * 1024]);
  Payload& p = *static_cast<Payload*>(context);
  arena_start = reinterpret_cast<uintptr_t>(arena.get());
  arena_limit = arena_start + 64 * 1024;
  arena_cursor = 0;
  arena_live_count = 0;
  if (decompress_xz_buffer(p.packed.data(), (uint32_t)p.packed.size(), p.ours.data(), report_error))
    std::exit(1);
}

void run_liblzma(void* context) {
  Payload& p = *static_cast<Payload*>(context);
  uint64_t memlimit = UINT64_MAX;
  size_t in_pos = 0, out_pos = 0;
  if (lzma_stream_buffer_decode(&memlimit, 0, nullptr, p.packed.data(), &in_pos,
                                p.packed.size() - 4, p.theirs.data(), &out_pos,
                                p.theirs.size()) != LZMA_OK)
    std::exit(1);
}

Timing time_rounds(Payload& p, int repeat) {
  Timing t;
  for (int i = 0; i < repeat; i++) {
    double ours, theirs;
    if (i % 2 == 0) {
      ours = seconds_of(run_ours, &p);
      theirs = seconds_of(run_liblzma, &p);
    } else {
      theirs = seconds_of(run_liblzma, &p);
      ours = seconds_of(run_ours, &p);
    }
    t.ours_best = std::min(t.ours_best, ours);
    t.theirs_best = std::min(t.theirs_best, theirs);
    t.ratios.push_back(theirs / ours);
  }
  std::sort(t.ratios.begin(), t.ratios.end());
  return t;
}

void report(Payload& p, int repeat) {
  std::printf("%s: %zu bytes unpacked, %zu packed (%.1f%%)\n", p.name, p.plain.size(),
              p.packed.size(), 100.0 * p.packed.size() / p.plain.size());
  // The decoders' buffers are exactly the payload's size: the streams are our own.
  p.ours.assign(p.plain.size(), 0);
  p.theirs.assign(p.plain.size(), 0);
  Timing t = time_rounds(p, repeat);
  if (p.ours != p.plain) std::fprintf(stderr, "decoder output differs\n"), std::exit(1);
  if (p.theirs != p.plain) std::fprintf(stderr, "liblzma output differs\n"), std::exit(1);
  double mb = p.plain.size() / 1e6;
  std::printf("  orvane unpack: %8.1f MB/s (best %.1f ms)\n", mb / t.ours_best, t.ours_best * 1e3);
  std::printf("  liblzma:       %8.1f MB/s (best %.1f ms)\n", mb / t.theirs_best,
              t.theirs_best * 1e3);
  std::printf("  ratio (ours / liblzma): median %.2f, spread %.2f..%.2f over %d rounds\n",
              t.ratios[t.ratios.size() / 2], t.ratios.front(), t.ratios.back(), repeat);
}

}  // namespace

int main(int argc, char** argv) {
  size_t mib = 20, literal_mib = 8;
  int repeat = 9;
  const char* input = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--size")) mib = std::strtoul(argv[i + 1], nullptr, 10);
    else if (!std::strcmp(argv[i], "--literal-size")) literal_mib = std::strtoul(argv[i + 1], nullptr, 10);
    else if (!std::strcmp(argv[i], "--repeat")) repeat = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--input")) input = argv[i + 1];
  }
  if (repeat < 1) repeat = 1;

  Payload kernel{input ? input : "kernel-like", {}, {}, {}, {}};
  if (input) {
    FILE* f = std::fopen(input, "rb");
    if (!f) return std::perror(input), 1;
    int c;
    while ((c = std::fgetc(f)) != EOF) kernel.plain.push_back((uint8_t)c);
    std::fclose(f);
  } else {
    kernel.plain = make_kernel_like_image(mib << 20, 1);
  }
  kernel.packed = pack_like_the_image(kernel.plain);
  report(kernel, repeat);

  if (literal_mib > 0) {
    Payload literals{"literal-heavy", make_literal_heavy(literal_mib << 20, 1), {}, {}, {}};
    literals.packed = pack_like_the_image(literals.plain);
    report(literals, repeat);
  }
  return 0;
}
