// Small device trees for the tests, built with libfdt, and readers of "/chosen".
#ifndef ORVANE_TESTS_UEFI_FDT_FIXTURE_HPP
#define ORVANE_TESTS_UEFI_FDT_FIXTURE_HPP

#include <libfdt.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

// An 8-byte-aligned buffer holding one tree.
struct TreeBuffer {
  explicit TreeBuffer(size_t bytes = 0x10000) : words((bytes + 7) / 8, 0) {}
  void* data() { return words.data(); }
  uint32_t total_size() const { return fdt_totalsize(words.data()); }
  std::vector<uint64_t> words;
};

// A source tree: a root with a "model", optionally a "/chosen" with bootargs and a
// RAM-disk pair, and some memory reservations.
inline TreeBuffer make_source_tree(bool with_chosen, int reservations = 0) {
  TreeBuffer t;
  fdt_create_empty_tree(t.data(), 0x10000);
  fdt_setprop_string(t.data(), 0, "model", "orvane,test-board");
  int memory = fdt_add_subnode(t.data(), 0, "memory@40000000");
  fdt_setprop_string(t.data(), memory, "device_type", "memory");
  if (with_chosen) {
    int chosen = fdt_add_subnode(t.data(), 0, "chosen");
    fdt_setprop_string(t.data(), chosen, "bootargs", "from the source");
    fdt_setprop_u64(t.data(), chosen, "orvane,initrd-start", 0x44000000);
    fdt_setprop_u64(t.data(), chosen, "orvane,initrd-end", 0x44100000);
    fdt_setprop_string(t.data(), chosen, "stdout-path", "serial0");
  }
  for (int i = 0; i < reservations; i++) fdt_add_mem_rsv(t.data(), 0x48000000 + i * 0x1000, 0x1000);
  fdt_pack(t.data());
  return t;
}

inline std::optional<std::string> chosen_bytes(const void* tree, const char* name) {
  int chosen = fdt_path_offset(tree, "/chosen");
  if (chosen < 0) return std::nullopt;
  int length;
  const void* value = fdt_getprop(tree, chosen, name, &length);
  if (value == nullptr) return std::nullopt;
  return std::string(static_cast<const char*>(value), length);
}

inline std::optional<uint64_t> chosen_number(const void* tree, const char* name) {
  auto bytes = chosen_bytes(tree, name);
  if (!bytes) return std::nullopt;
  uint64_t value = 0;
  for (unsigned char c : *bytes) value = value << 8 | c;
  return value;
}

#endif
