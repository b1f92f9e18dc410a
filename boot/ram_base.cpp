// RAM-base choice from the memory nodes of the boot loader's device tree.
//
// This runs before the address table is fixed up: no writable or zeroed globals,
// no constant tables, only string literals (reached pc-relative) and the stack.
// Cells are read as single big-endian bytes, so no alignment is assumed.
#include "boot/ram_base.hpp"

#include <libfdt.h>

namespace {

constexpr uint32_t fdt_magic_word = 0xD00DFEED;
constexpr uint32_t base_alignment = 0x200000;  // 2 MiB
constexpr uint32_t none_found = 0xFFFFFFFF;

uint32_t read_be32(const void* at)
{
    const uint8_t* b = static_cast<const uint8_t*>(at);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

// "device_type" is compared as a string that ends at its first NUL or at the end
// of the value, so the comparison never reads past the property.
bool is_memory_node(const void* blob, int node)
{
    int length = 0;
    const char* value = static_cast<const char*>(fdt_getprop(blob, node, "device_type", &length));
    if (!value)
        return false;
    const char* expected = "memory";
    int i = 0;
    for (; expected[i] != '\0'; ++i) {
        if (i >= length || value[i] != expected[i])
            return false;
    }
    return i == length || value[i] == '\0';
}

// The node's memory ranges: "orvane,usable-memory" when present (even if it turns
// out too short), otherwise "reg".
const uint8_t* memory_ranges(const void* blob, int node, int* length)
{
    const void* value = fdt_getprop(blob, node, "orvane,usable-memory", length);
    if (!value)
        value = fdt_getprop(blob, node, "reg", length);
    return static_cast<const uint8_t*>(value);
}

struct RangeScan {
    uint32_t default_base;
    uint32_t lowest;
    bool contains_default;
};

// Walks the whole entries of one range list (ac address cells, then sc size
// cells, each count 1 or 2) and records what they say about the default.
void scan_ranges(RangeScan& scan, const uint8_t* cells, int length, uint32_t ac, uint32_t sc)
{
    const uint32_t entry_bytes = (ac + sc) * 4;
    // Steps by whole entries, so a trailing partial entry is never read.
    for (uint32_t offset = 0; offset + entry_bytes <= uint32_t(length); offset += entry_bytes) {
        const uint8_t* entry = cells + offset;
        if (ac == 2 && read_be32(entry) != 0)
            continue;  // starts at or above 4 GiB
        const uint32_t start = read_be32(entry + (ac - 1) * 4);
        const uint8_t* size_cells = entry + ac * 4;
        const uint64_t size = sc == 2
            ? uint64_t(read_be32(size_cells)) << 32 | read_be32(size_cells + 4)
            : read_be32(size_cells);
        if (size == 0)
            continue;
        if (start <= scan.default_base && scan.default_base < uint64_t(start) + size) {
            scan.contains_default = true;
            return;
        }
        if (start < scan.lowest)
            scan.lowest = start;
    }
}

}  // namespace

extern "C" uint32_t read_root_cells(const void* blob, const char* name)
{
    const int root = fdt_path_offset(blob, "/");
    if (root < 0)
        return 1;
    int length = 0;
    const void* value = fdt_getprop(blob, root, name, &length);
    if (!value || length < 4)
        return 1;
    return read_be32(value);
}

// Counts the walk cannot use give the default: above 2, and also 0, since an
// entry without address or size cells has no start or size of its own.
//
// A lowest start above the last 2 MiB boundary below 4 GiB (0xFFE00000) has no
// boundary to round up to; the tree then yields the default as well, rather than
// a base that wraps to 0.
extern "C" uint32_t choose_ram_base(uint32_t default_base, const void* boot_info)
{
    // The tree library loads whole words from the blob: with the MMU off a blob that
    // is not word-aligned would abort there, so it counts as no tree.
    if (!boot_info || reinterpret_cast<uintptr_t>(boot_info) % 4 != 0 || read_be32(boot_info) != fdt_magic_word)
        return default_base;

    const uint32_t ac = read_root_cells(boot_info, "#address-cells");
    const uint32_t sc = read_root_cells(boot_info, "#size-cells");
    if (ac == 0 || ac > 2 || sc == 0 || sc > 2)
        return default_base;

    RangeScan scan = {default_base, none_found, false};
    const int entry_length = int((ac + sc) * 4);
    for (int node = fdt_next_node(boot_info, -1, nullptr); node >= 0;
         node = fdt_next_node(boot_info, node, nullptr)) {
        if (!is_memory_node(boot_info, node))
            continue;
        int length = 0;
        const uint8_t* ranges = memory_ranges(boot_info, node, &length);
        if (!ranges || length < entry_length)
            continue;
        scan_ranges(scan, ranges, length, ac, sc);
        if (scan.contains_default)
            return default_base;
    }

    if (scan.lowest == none_found || scan.lowest > 0u - base_alignment)
        return default_base;
    return ((scan.lowest - 1) | (base_alignment - 1)) + 1;
}
