// Judges the flat section map that the boot code leaves in the 16 KiB below the
// kernel when it ran with the MMU on. Plain function over the table's words, so the
// host tests can feed it made-up tables.
#ifndef ORVANE_TESTS_KERNEL_SECTION_MAP_HPP
#define ORVANE_TESTS_KERNEL_SECTION_MAP_HPP

#include <stdint.h>

namespace testkernel {

constexpr uint32_t section_map_entries = 4096;
constexpr uint32_t section_map_bytes = section_map_entries * 4;

// Short-descriptor section attributes: AP = 0b11, XN set, uncached (outside the RAM
// window) and AP = 0b11, cacheable and bufferable, XN clear (inside it, ARMv7).
constexpr uint32_t section_uncached = 0xC12;
constexpr uint32_t section_cached_v7 = 0xC0E;

enum class MapVerdict { ok, none, bad };

// Where the table of a kernel running at `kernel_address` lies.
constexpr uint32_t section_map_address(uint32_t kernel_address) {
    return (kernel_address - 0x4000) & ~uint32_t(0x3FFF);
}

// ok: every entry is the identity section with the attributes of its place (the
// window [table & ~0x3FFFF, + 256 MiB) cached, the rest uncached), except at most
// two entries outside the window that carry the window's attributes (the sections
// of the code that built the table). none: most entries are not identity sections
// at all, so this memory is no table. bad: anything in between.
MapVerdict classify_section_map(const uint32_t* entry, uint32_t table_address);

const char* map_verdict_name(MapVerdict verdict);

}  // namespace testkernel

#endif
