// orvane-unxz: unpacks an XZ stream with the boot image's decoder.
//
// Default (single-call) mode runs the unpack driver's sequence as the boot path
// does, with a 64 KiB arena and the output as the dictionary. The boot path gives
// the decoder an unlimited output; here the output buffer is bounded and grown when
// the decoder runs out of room, so no byte is ever written outside it.
// --multi-call runs mode 2 through small input and output slices instead.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "unpack/unpack.hpp"

namespace {

constexpr uint32_t boot_arena_size = 64 * 1024;
constexpr uint32_t slice_size = 4096;

const char usage[] =
    "usage: orvane-unxz [--multi-call] IN OUT\n"
    "\n"
    "Unpacks the XZ stream in IN into OUT with the boot image's decoder: one stream,\n"
    "check None or CRC32, LZMA2 with an optional ARM branch filter. Bytes after the\n"
    "stream footer (such as the image's unpacked-size word) are ignored. On failure\n"
    "it prints the decoder's message, writes no OUT and exits with status 1.\n"
    "\n"
    "  (default)     single-call mode, as the boot path runs it: 64 KiB arena, the\n"
    "                output buffer serves as the dictionary.\n"
    "  --multi-call  multi-call mode (mode 2) through 4 KiB input and output slices.\n"
    "                This mode takes the dictionary from the arena, so the tool gives\n"
    "                the arena room for the stream's dictionary on top of 64 KiB.\n";

// The arena's memory for one decode; the globals point into it.
struct Arena {
  std::unique_ptr<uint8_t[]> memory;
  explicit Arena(size_t size) : memory(new uint8_t[size]) {
    arena_start = reinterpret_cast<uintptr_t>(memory.get());
    arena_limit = arena_start + size;
    arena_cursor = 0;
    arena_live_count = 0;
  }
};

bool read_file(const char* path, std::vector<uint8_t>& data) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.insert(data.end(), chunk, chunk + n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool write_file(const char* path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

// Single-call decode; the output grows while the decoder stops for want of room.
XzResult unpack_single_call(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  uint64_t room = in.size() < 4096 ? 65536 : (uint64_t)in.size() * 8;
  for (;;) {
    if (room > 0xFFFFFFFFu) room = 0xFFFFFFFFu;
    out.resize(room);
    Arena arena(boot_arena_size);
    xzd_crc32_fill_table();
    XzStreamState* state = xzd_state_create(xzd_mode_single_call, 0);
    if (state == nullptr) return result_out_of_memory;
    XzBufferDesc buf = {in.data(), 0, (uint32_t)in.size(), out.data(), 0, (uint32_t)room};
    XzResult result = xzd_stream_decode(state, &buf);
    xzd_state_release(state);
    // With an unlimited output the decoder never stops with input left over; here
    // that means the output was too small.
    if (result == result_no_progress && room < 0xFFFFFFFFu) {
      room *= 2;
      continue;
    }
    out.resize(result == result_complete ? buf.out_used : 0);
    return result;
  }
}

// Multi-call decode through small slices. The arena gets room for the dictionary
// that the stream's blocks declare; out of memory names it in window_size.
XzResult unpack_multi_call(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  uint64_t dict_room = 0;
  for (;;) {
    out.clear();
    Arena arena(boot_arena_size + dict_room);
    xzd_crc32_fill_table();
    XzStreamState* state = xzd_state_create(xzd_mode_multi_call, 0xFFFFFFFFu);
    if (state == nullptr) return result_out_of_memory;
    uint8_t slice[slice_size];
    XzBufferDesc buf = {in.data(), 0, 0, slice, 0, slice_size};
    XzResult result;
    do {
      uint64_t in_end = (uint64_t)buf.in_used + slice_size;
      buf.in_size = (uint32_t)(in_end < in.size() ? in_end : in.size());
      buf.out_used = 0;
      result = xzd_stream_decode(state, &buf);
      out.insert(out.end(), slice, slice + buf.out_used);
    } while (result == result_need_more);
    uint32_t window = state->lzma2->dict.window_size;
    xzd_state_release(state);
    if (result == result_out_of_memory && window < 0x80000000u && window + 64 > dict_room) {
      dict_room = window + 64;  // alignment slack and the limit's last byte
      continue;
    }
    if (result != result_complete) out.clear();
    return result;
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool multi_call = false;
  std::vector<const char*> paths;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(usage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--multi-call") == 0) {
      multi_call = true;
    } else {
      paths.push_back(argv[i]);
    }
  }
  if (paths.size() != 2) {
    std::fputs(usage, stderr);
    return 2;
  }

  std::vector<uint8_t> in;
  if (!read_file(paths[0], in)) {
    std::fprintf(stderr, "orvane-unxz: cannot read %s\n", paths[0]);
    return 2;
  }
  if (in.size() > 0xFFFFFFFFu) {
    std::fprintf(stderr, "orvane-unxz: %s is larger than 4 GiB\n", paths[0]);
    return 2;
  }

  std::vector<uint8_t> out;
  XzResult result = multi_call ? unpack_multi_call(in, out) : unpack_single_call(in, out);
  if (result != result_complete) {
    std::fprintf(stderr, "%s\n", xzd_result_message(result));
    return 1;
  }
  if (!write_file(paths[1], out.data(), out.size())) {
    std::fprintf(stderr, "orvane-unxz: cannot write %s\n", paths[1]);
    return 2;
  }
  return 0;
}
