// Unpack speed of the boot image's decoder against liblzma's
// lzma_stream_buffer_decode, on a kernel-like payload packed as the image packs it
// (CRC32 check, ARM branch filter, LZMA2 preset 9 with a dictionary that covers
// the whole kernel), followed by the unpacked-size word.
//
//   orvane-unpack-bench [--size MiB] [--repeat N] [--input FILE]
#include <lzma.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel_like.hpp"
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

// Best wall time of each decoder over repeat rounds; the two alternate within a
// round so that both see the same machine conditions.
template <typename A, typename B>
void best_seconds(int repeat, A&& run_a, B&& run_b, double& best_a, double& best_b) {
  best_a = best_b = 1e30;
  for (int i = 0; i < repeat; i++) {
    auto t0 = std::chrono::steady_clock::now();
    run_a();
    auto t1 = std::chrono::steady_clock::now();
    run_b();
    auto t2 = std::chrono::steady_clock::now();
    best_a = std::min(best_a, std::chrono::duration<double>(t1 - t0).count());
    best_b = std::min(best_b, std::chrono::duration<double>(t2 - t1).count());
  }
}

}  // namespace

int main(int argc, char** argv) {
  size_t mib = 20;
  int repeat = 9;
  const char* input = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--size")) mib = std::strtoul(argv[i + 1], nullptr, 10);
    else if (!std::strcmp(argv[i], "--repeat")) repeat = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--input")) input = argv[i + 1];
  }

  std::vector<uint8_t> kernel;
  if (input) {
    FILE* f = std::fopen(input, "rb");
    if (!f) return std::perror(input), 1;
    int c;
    while ((c = std::fgetc(f)) != EOF) kernel.push_back((uint8_t)c);
    std::fclose(f);
  } else {
    kernel = make_kernel_like_image(mib << 20, 1);
  }
  std::vector<uint8_t> payload = pack_like_the_image(kernel);
  std::printf("payload: %zu bytes unpacked, %zu packed (%.1f%%)\n", kernel.size(), payload.size(),
              100.0 * payload.size() / kernel.size());

  // The decoder's buffer is exactly the kernel's size: the stream is our own and valid.
  std::vector<uint8_t> ours(kernel.size()), theirs(kernel.size());
  std::unique_ptr<uint8_t[]> arena(new uint8_t[64 * 1024]);
  auto run_ours = [&] {
    arena_start = reinterpret_cast<uintptr_t>(arena.get());
    arena_limit = arena_start + 64 * 1024;
    arena_cursor = 0;
    arena_live_count = 0;
    if (decompress_xz_buffer(payload.data(), (uint32_t)payload.size(), ours.data(), report_error))
      std::exit(1);
  };
  auto run_liblzma = [&] {
    uint64_t memlimit = UINT64_MAX;
    size_t in_pos = 0, out_pos = 0;
    if (lzma_stream_buffer_decode(&memlimit, 0, nullptr, payload.data(), &in_pos,
                                  payload.size() - 4, theirs.data(), &out_pos,
                                  theirs.size()) != LZMA_OK)
      std::exit(1);
  };
  double ours_s, theirs_s;
  best_seconds(repeat, run_ours, run_liblzma, ours_s, theirs_s);
  if (ours != kernel) return std::fprintf(stderr, "decoder output differs\n"), 1;
  if (theirs != kernel) return std::fprintf(stderr, "liblzma output differs\n"), 1;

  double mb = kernel.size() / 1e6;
  std::printf("orvane unpack: %8.1f MB/s (%.1f ms)\n", mb / ours_s, ours_s * 1e3);
  std::printf("liblzma:       %8.1f MB/s (%.1f ms)\n", mb / theirs_s, theirs_s * 1e3);
  std::printf("ratio (ours / liblzma): %.2f\n", theirs_s / ours_s);
  return 0;
}
