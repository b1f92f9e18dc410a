// orvane-unxz: unpacks an XZ stream with the boot image's decoder.
//
// Default (single-call) mode runs the unpack driver's sequence as the boot path
// does: one call over the whole stream, a 64 KiB arena, the output as the
// dictionary. --multi-call runs mode 2 through small input and output slices
// instead, with the dictionary taken from the arena.
#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "tools/unxz/input_file.hpp"
#include "tools/unxz/output_file.hpp"
#include "tools/unxz/stream_index.hpp"
#include "unpack/unpack.hpp"

namespace {

constexpr uint32_t boot_arena_size = 64 * 1024;
constexpr uint32_t slice_size = 4096;
constexpr uint32_t largest_output = 0xFFFFFFFFu;  // the boot path's unlimited output
constexpr uint32_t largest_input = 0xFFFFFFFFu;   // the decoder counts its input in 32 bits

const char usage[] =
    "usage: orvane-unxz [--multi-call] IN OUT\n"
    "\n"
    "Unpacks the XZ stream in IN into OUT with the boot image's decoder: one stream,\n"
    "check None or CRC32, LZMA2 with an optional ARM branch filter. Bytes after the\n"
    "stream footer (such as the image's unpacked-size word) are ignored. OUT appears\n"
    "only when the whole stream has been unpacked and verified; until then the output\n"
    "goes to a temporary file beside it. A device or pipe as OUT is written directly;\n"
    "a symbolic link as OUT is written through, and a missing target is created.\n"
    "IN may hold up to 4 GiB - 1 byte, as the decoder counts its input in 32 bits; it\n"
    "is read into memory, and a larger file, pipe or device is refused as soon as it\n"
    "passes that size.\n"
    "\n"
    "  (default)     single-call mode, as the boot path runs it: 64 KiB arena, the\n"
    "                output buffer serves as the dictionary.\n"
    "  --multi-call  multi-call mode (mode 2) through 4 KiB input and output slices.\n"
    "                This mode takes the dictionary from the arena, so the tool gives\n"
    "                the arena room for the stream's dictionaries on top of 64 KiB.\n"
    "                The arena hands out blocks of less than 2 GiB, so this mode\n"
    "                takes dictionaries of up to 1.5 GiB and refuses 2 and 3 GiB ones\n"
    "                (\"ran out of memory\"), which single-call mode decodes.\n"
    "\n"
    "Exit status: 0 done; 1 the decoder refused the stream (its message is printed);\n"
    "2 a wrong call, or IN or OUT cannot be read or written.\n";

// The arena's memory for one decode; the globals point into it. Its pages cost
// memory only once the decoder writes them.
struct Arena {
  std::unique_ptr<uint8_t[]> memory;
  explicit Arena(size_t size) : memory(new (std::nothrow) uint8_t[size]) {
    arena_start = reinterpret_cast<uintptr_t>(memory.get());
    arena_limit = arena_start + size;
    arena_cursor = 0;
    arena_live_count = 0;
  }
  bool ok() const { return memory != nullptr; }
};

// Output memory reserved without backing: only the pages written cost memory.
class OutputMemory {
 public:
  explicit OutputMemory(size_t size) : size_(size == 0 ? 1 : size) {
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    data_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
  }
  ~OutputMemory() {
    if (data_ != nullptr) munmap(data_, size_);
  }
  OutputMemory(const OutputMemory&) = delete;
  OutputMemory& operator=(const OutputMemory&) = delete;
  uint8_t* data() const { return data_; }

 private:
  size_t size_;
  uint8_t* data_;
};

XzResult decode_single_call(const InputFile& in, uint8_t* out, uint32_t out_room,
                            uint32_t* out_used) {
  Arena arena(boot_arena_size);
  if (!arena.ok()) return result_out_of_memory;
  xzd_crc32_fill_table();
  XzStreamState* state = xzd_state_create(xzd_mode_single_call, 0);
  if (state == nullptr) return result_out_of_memory;
  XzBufferDesc buf = {in.data(), 0, (uint32_t)in.size(), out, 0, out_room};
  XzResult result = xzd_stream_decode(state, &buf);
  xzd_state_release(state);
  *out_used = buf.out_used;
  return result;
}

// The boot path gives the decoder an unlimited output. Here the output takes the
// size that the stream's Index gives. When the Index cannot be read, or the blocks
// unpack to more than it says (so the decoder stops for want of room), the decode
// runs again into the whole 32-bit output range, which costs only the pages
// written, and so gives the boot path's verdict.
bool unpack_single_call(const InputFile& in, OutputFile& out, XzResult* result) {
  xzd_crc32_fill_table();
  uint64_t indexed = 0;
  bool sized = read_stream_unpacked_size(in.data(), in.size(), &indexed) && indexed <= largest_output;
  for (;;) {
    uint32_t room = sized ? (uint32_t)indexed : largest_output;
    OutputMemory memory(room);
    if (memory.data() == nullptr) {
      *result = result_out_of_memory;
      return true;
    }
    uint32_t used = 0;
    *result = decode_single_call(in, memory.data(), room, &used);
    if (*result == result_no_progress && sized) {
      sized = false;
      continue;
    }
    return *result != result_complete || out.write(memory.data(), used);
  }
}

// The arena's largest block: its sizes are signed 32-bit counts.
constexpr uint32_t largest_arena_block = 0x7FFFFFFFu;

// Multi-call decode through small slices; the output goes to the file as it comes.
// When the arena has no room for a window, *window is its size.
// A block whose dictionary is larger than the window held so far takes a new window
// above the old one, whose room comes back only at the arena's rewind. So when a
// window does not fit, the decode starts again with room for that window on top;
// the stream gives the same bytes again, and those already written are skipped.
bool unpack_multi_call(const InputFile& in, OutputFile& out, XzResult* result, uint32_t* window) {
  uint64_t dict_room = 0, written = 0;
  uint32_t last_refused_window = 0;
  for (;;) {
    Arena arena(boot_arena_size + dict_room);
    if (!arena.ok()) {
      *result = result_out_of_memory;
      return true;
    }
    xzd_crc32_fill_table();
    XzStreamState* state = xzd_state_create(xzd_mode_multi_call, 0xFFFFFFFFu);
    if (state == nullptr) {
      *result = result_out_of_memory;
      return true;
    }
    uint8_t slice[slice_size];
    XzBufferDesc buf = {in.data(), 0, 0, slice, 0, slice_size};
    uint64_t produced = 0;
    bool write_ok = true;
    do {
      uint64_t in_end = (uint64_t)buf.in_used + slice_size;
      buf.in_size = (uint32_t)(in_end < in.size() ? in_end : in.size());
      buf.out_used = 0;
      *result = xzd_stream_decode(state, &buf);
      uint64_t end = produced + buf.out_used;
      if (end > written) {
        uint32_t skip = written > produced ? (uint32_t)(written - produced) : 0;
        write_ok = out.write(slice + skip, buf.out_used - skip);
        written = end;
      }
      produced = end;
    } while (*result == result_need_more && write_ok);
    // Set by the block header whose window did not fit.
    *window = *result == result_out_of_memory ? state->lzma2->dict.window_size : 0;
    xzd_state_release(state);
    if (!write_ok) return false;
    // Each retry is for a larger window than the last.
    if (*result == result_out_of_memory && *window <= largest_arena_block &&
        *window > last_refused_window) {
      last_refused_window = *window;
      dict_room += *window + 64;  // alignment slack and the limit's last byte
      continue;
    }
    return true;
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

  InputFile in;
  switch (in.open(paths[0], largest_input)) {
    case InputFile::ok:
      break;
    case InputFile::unreadable:
      std::fprintf(stderr, "orvane-unxz: cannot read %s: %s\n", paths[0], std::strerror(errno));
      return 2;
    case InputFile::too_large:
      std::fprintf(stderr, "orvane-unxz: %s is larger than 4 GiB - 1 byte, the decoder's limit\n",
                   paths[0]);
      return 2;
  }

  // The output is opened first, so that an output that cannot be written is
  // reported before the decode rather than after it.
  OutputFile out;
  XzResult result = result_complete;
  uint32_t window = 0;
  bool written = out.open(paths[1]) && (multi_call ? unpack_multi_call(in, out, &result, &window)
                                                   : unpack_single_call(in, out, &result));
  if (written && result != result_complete) {
    std::fprintf(stderr, "%s\n", xzd_result_message(result));
    if (multi_call && result == result_out_of_memory && window > largest_arena_block)
      std::fprintf(stderr,
                   "orvane-unxz: the stream's %u MiB dictionary is beyond --multi-call's "
                   "limit of 1.5 GiB (the arena's blocks are below 2 GiB); single-call "
                   "mode has no such limit\n",
                   (unsigned)(window >> 20));
    return 1;
  }
  if (!written || !out.commit()) {
    std::fprintf(stderr, "orvane-unxz: %s\n", out.error().c_str());
    return 2;
  }
  return 0;
}
