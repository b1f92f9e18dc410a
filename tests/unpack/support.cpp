/*
 * Runs the decoder in one call, in slices or through its driver, and makes the test data and
 * reference results to hold against it. The decoder takes its memory from global arena variables
 * that ScopedArena sets up, so the arena must exist before xzd_state_create and outlive
 * xzd_state_release. The CRC32 table is global too: the decode functions fill it first, while
 * run_driver clears it and leaves the filling to the driver. Compressed input comes from the xz
 * command by way of temporary files, and the generators are seeded so that a test sees the same
 * bytes on each run.
 */
#include "support.hpp"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

// There is one set of arena globals, so two of these must not overlap: the second would take over
// the range, and its destructor would leave the first with none.
ScopedArena::ScopedArena(size_t size) : memory_(new uint8_t[size]), size_(size) {
  arena_start = reinterpret_cast<uintptr_t>(memory_);
  arena_limit = arena_start + size;
  arena_cursor = 0;
  arena_live_count = 0;
}

ScopedArena::~ScopedArena() {
  delete[] memory_;
  arena_start = arena_limit = arena_cursor = 0;
  arena_live_count = 0;
}

// Input and output are heap blocks of exactly the given sizes, so a tool such as AddressSanitizer
// can catch an access one byte outside. After a failed decode the output is empty, as out_used is
// back at 0.
DecodeResult decode_single(const Bytes& stream, size_t out_capacity) {
  ScopedArena arena(64 * 1024);
  xzd_crc32_fill_table();
  std::unique_ptr<uint8_t[]> in(new uint8_t[stream.size()]);
  // An empty vector's data() may be null, which memcpy must not be given even for 0 bytes.
  if (!stream.empty()) std::memcpy(in.get(), stream.data(), stream.size());
  std::unique_ptr<uint8_t[]> out(new uint8_t[out_capacity]);
  XzStreamState* state = xzd_state_create(xzd_mode_single_call, 0);
  if (state == nullptr) throw std::runtime_error("no decoder");
  XzBufferDesc buf = {in.get(), 0, (uint32_t)stream.size(), out.get(), 0, (uint32_t)out_capacity};
  XzResult r = xzd_stream_decode(state, &buf);
  xzd_state_release(state);
  return {r, buf.in_used, Bytes(out.get(), out.get() + buf.out_used)};
}

DecodeResult decode_multi(const Bytes& stream, size_t in_slice, size_t out_slice,
                          uint32_t dict_max, size_t max_output) {
  // Sized for the largest dictionary the limit lets through, so a full arena does not get in
  // before the limit check.
  ScopedArena arena(64 * 1024 + (size_t)dict_max + 64);
  xzd_crc32_fill_table();
  std::unique_ptr<uint8_t[]> in(new uint8_t[stream.size()]);
  if (!stream.empty()) std::memcpy(in.get(), stream.data(), stream.size());
  XzStreamState* state = xzd_state_create(xzd_mode_multi_call, dict_max);
  if (state == nullptr) throw std::runtime_error("no decoder");
  DecodeResult out{result_need_more, 0, {}};
  XzBufferDesc buf = {in.get(), 0, 0, nullptr, 0, 0};
  for (;;) {
    // in_size is a position, not a length: with 100 bytes and slices of 64 it is 64, then 100 once
    // those are used. Input left unused is offered again.
    size_t in_end = std::min(stream.size(), (size_t)buf.in_used + in_slice);
    buf.in_size = (uint32_t)in_end;
    // A fresh output slice of exactly the offered room for every call.
    std::unique_ptr<uint8_t[]> slice(new uint8_t[out_slice]);
    buf.out_ptr = slice.get();
    buf.out_used = 0;
    buf.out_size = (uint32_t)out_slice;
    out.result = xzd_stream_decode(state, &buf);
    out.output.insert(out.output.end(), slice.get(), slice.get() + buf.out_used);
    // A truncated stream ends the loop too: with no input left, the second stalled call returns
    // result_no_progress. Stopping at max_output leaves the result at result_need_more.
    if (out.result != result_need_more || out.output.size() > max_output) break;
  }
  out.in_used = buf.in_used;
  xzd_state_release(state);
  if (arena_live_count != 0) throw std::runtime_error("arena blocks left live");
  return out;
}

namespace {
// The driver's callback takes nothing but the text, so the list it adds to is reached through this
// pointer, which is set only while run_driver is in the driver.
std::vector<std::string>* driver_messages;
void collect_message(const char* m) { driver_messages->push_back(m); }
}  // namespace

DriverResult run_driver(const Bytes& stream, size_t output_bytes) {
  // The driver is not told an output size, so it gets 4 GiB of address space, whose pages take
  // memory only when touched. The shift needs a 64-bit size_t.
  const size_t reserve = (size_t)1 << 32;
  void* out = mmap(nullptr, reserve, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (out == MAP_FAILED) throw std::runtime_error("cannot reserve the output");
  ScopedArena arena(64 * 1024);
  std::unique_ptr<uint8_t[]> in(new uint8_t[stream.size() + 1]);
  if (!stream.empty()) std::memcpy(in.get(), stream.data(), stream.size());
  // The boot path clears the zeroed data, table included, and the driver fills the
  // table itself: a table left filled by an earlier test must not stand in for that.
  std::memset(crc32_lookup, 0, sizeof(crc32_lookup));
  DriverResult r;
  driver_messages = &r.messages;
  r.status = decompress_xz_buffer(in.get(), (uint32_t)stream.size(), (uint8_t*)out, collect_message);
  driver_messages = nullptr;
  // The caller chooses how much to look at; bytes the driver did not write read as zero.
  r.output.assign((uint8_t*)out, (uint8_t*)out + output_bytes);
  munmap(out, reserve);
  return r;
}

namespace {

std::string temp_path(const char* tag) {
  // The process ID keeps test processes running side by side apart, the counter the files within
  // one process.
  static int counter;
  return "/tmp/orvane-unpack-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++) +
         tag;
}

void write_file(const std::string& path, const Bytes& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size()) throw std::runtime_error(path);
  std::fclose(f);
}

Bytes run_xz(const Bytes& input, const std::string& options) {
  std::string in = temp_path(".in"), out = temp_path(".out");
  write_file(in, input);
  std::string cmd = std::string(ORVANE_XZ_COMMAND) + " -T1 -c " + options + " < " + in + " > " + out;
  int status = std::system(cmd.c_str());
  Bytes result = read_file(out);
  std::remove(in.c_str());
  std::remove(out.c_str());
  // Checked only after both files are removed, so a failed run of xz leaves none behind.
  if (status != 0) throw std::runtime_error("xz failed: " + cmd);
  return result;
}

struct Rng {
  uint64_t s;
  // A xorshift state of 0 would stay 0 for good; the + 1 keeps seed 0 away from it.
  explicit Rng(uint32_t seed) : s(0x9E3779B97F4A7C15ull * (seed + 1)) {}
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return (uint32_t)(s >> 16);
  }
  uint32_t below(uint32_t n) { return next() % n; }
};

}  // namespace

Bytes read_file(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw std::runtime_error("cannot read " + path);
  Bytes data;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.insert(data.end(), chunk, chunk + n);
  std::fclose(f);
  return data;
}

Bytes xz_compress(const Bytes& data, const std::string& options) { return run_xz(data, options); }

Bytes xz_decompress(const Bytes& stream) { return run_xz(stream, "-d"); }

Bytes make_text(size_t size, uint32_t seed) {
  static const char* const words[] = {"the", "boot", "image", "kernel", "unpacks", "into",
                                      "memory", "and", "starts", "device", "tree", "of",
                                      "a", "to", "stream", "block", "index", "footer"};
  Rng r(seed);
  Bytes out;
  out.reserve(size);
  while (out.size() < size) {
    const char* w = words[r.below(sizeof words / sizeof words[0])];
    out.insert(out.end(), w, w + std::strlen(w));
    out.push_back(r.below(12) == 0 ? '\n' : ' ');
  }
  // The last word usually overshoots and is cut here to the exact size.
  out.resize(size);
  return out;
}

Bytes make_binary(size_t size, uint32_t seed) {
  Rng r(seed);
  Bytes out;
  out.reserve(size);
  uint32_t counter = 0;
  while (out.size() < size) {
    // Records of a fixed layout with slowly changing fields and a few random bytes.
    uint32_t words[4] = {counter++, 0x10000u + (counter >> 4) * 64, r.below(16), r.next()};
    for (uint32_t w : words)
      for (int i = 0; i < 4; i++) out.push_back((uint8_t)(w >> (8 * i)));
    // About one record in 64 is followed by up to 299 zeros, which also shifts later records off
    // their 16-byte grid.
    if (r.below(64) == 0) out.insert(out.end(), r.below(300), 0);
  }
  out.resize(size);
  return out;
}

Bytes make_incompressible(size_t size, uint32_t seed) {
  Rng r(seed);
  Bytes out(size);
  for (auto& b : out) b = (uint8_t)r.next();
  return out;
}

Bytes make_arm_code(size_t size, uint32_t seed) {
  Rng r(seed);
  Bytes out;
  out.reserve(size + 4);
  static const uint32_t shapes[] = {0xE5900000u, 0xE5800000u, 0xE1A00000u, 0xE2800000u,
                                    0xE3500000u, 0x1A000000u, 0xE59F0000u, 0xE92D4010u};
  while (out.size() < size) {
    uint32_t word;
    if (r.below(4) == 0) {
      // BL to one of a small set of absolute targets, as calls to common routines.
      uint32_t target = 0x1000u * (1 + r.below(64));
      // The code counts as loaded at address 0, and ARM's pc reads 8 ahead. At position 0, target
      // 0x1000 gives 0xFF8 >> 2 = 0x3FE, so the word is 0xEB0003FE. Backward calls wrap and are
      // masked to 24 bits.
      uint32_t pc = (uint32_t)out.size();
      word = 0xEB000000u | (((target - pc - 8) >> 2) & 0xFFFFFFu);
    } else {
      word = shapes[r.below(8)] | r.below(8) << 12 | r.below(4) << 16 | r.below(64);
    }
    for (int i = 0; i < 4; i++) out.push_back((uint8_t)(word >> (8 * i)));
  }
  out.resize(size);
  return out;
}

// Works bit by bit without crc32_lookup, so it can check the decoder's table. The inversions on
// entry and exit let the result for one part be passed as `crc` for the next.
uint32_t reference_crc32(const uint8_t* data, size_t size, uint32_t crc) {
  uint32_t c = ~crc;
  for (size_t i = 0; i < size; i++) {
    c ^= data[i];
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (c & 1 ? 0xEDB88320u : 0);
  }
  return ~c;
}

void put_le32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back((uint8_t)(v >> (8 * i)));
}
