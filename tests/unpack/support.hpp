// Helpers of the unpack tests: arenas, the decoder in both modes over buffers that
// the sanitizers watch, the xz command as a black box, and generated data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "unpack/unpack.hpp"

using Bytes = std::vector<uint8_t>;

// Points the arena globals at a fresh heap block for its lifetime.
class ScopedArena {
 public:
  explicit ScopedArena(size_t size);
  ~ScopedArena();
  uintptr_t start() const { return arena_start; }
  size_t size() const { return size_; }

 private:
  uint8_t* memory_;
  size_t size_;
};

struct DecodeResult {
  XzResult result;
  uint32_t in_used;
  Bytes output;  // in multi-call mode all bytes produced; in single-call up to out_used
};

// Single-call decode (the driver's sequence) with an output of out_capacity bytes.
// Input and output live in allocations of exactly their size.
DecodeResult decode_single(const Bytes& stream, size_t out_capacity);

// Multi-call decode (mode 2) handing in_slice input bytes and out_slice bytes of
// room per call; the arena holds 64 KiB plus dict_max for the dictionary.
// Stops early, with result_need_more, once more than max_output bytes came out.
DecodeResult decode_multi(const Bytes& stream, size_t in_slice, size_t out_slice,
                          uint32_t dict_max = 64u << 20, size_t max_output = SIZE_MAX);

// decompress_xz_buffer itself, from an empty CRC32 table as at boot, with an output
// reservation of 4 GiB so that no stream can write outside it. Collects the error
// routine's messages.
struct DriverResult {
  int32_t status;
  std::vector<std::string> messages;
  Bytes output;  // the first output_bytes bytes of the destination
};
DriverResult run_driver(const Bytes& stream, size_t output_bytes);

// The xz command: packs data with the given options, unpacks a stream.
Bytes xz_compress(const Bytes& data, const std::string& options);
Bytes xz_decompress(const Bytes& stream);

// Test data.
Bytes make_text(size_t size, uint32_t seed);
Bytes make_binary(size_t size, uint32_t seed);         // structured records and tables
Bytes make_incompressible(size_t size, uint32_t seed);
Bytes make_arm_code(size_t size, uint32_t seed);       // A32 words with many BL calls

Bytes read_file(const std::string& path);

// Little-endian helpers and the reference CRC-32 (bit by bit).
uint32_t reference_crc32(const uint8_t* data, size_t size, uint32_t crc = 0);
void put_le32(Bytes& b, uint32_t v);
