/*
 * Checks a section table word by word against the flat map expected for its address, and turns the
 * counts of mismatches into a verdict.
 */
#include "tests/kernel/section_map.hpp"

namespace testkernel {

MapVerdict classify_section_map(const uint32_t* entry, uint32_t table_address) {
    // 64 bits, because the window's end can reach 4 GiB: a table at 0xF0004000 gives 0x100000000.
    const uint64_t window_start = table_address & ~uint32_t(0x3FFFF);
    const uint64_t window_end = window_start + 0x10000000;
    uint32_t identity_sections = 0;
    uint32_t mismatches = 0;
    uint32_t cached_outside = 0;
    for (uint32_t i = 0; i < section_map_entries; ++i) {
        const uint32_t base = i << 20;
        const uint32_t value = entry[i];
        // Attributes are ignored here, so a table with wrong ones is judged bad, not none.
        if ((value & 0xFFF00003) == (base | 2)) ++identity_sections;
        const bool inside = base >= window_start && base < window_end;
        const uint32_t expected = base | (inside ? section_cached_v7 : section_uncached);
        if (value == expected) continue;
        ++mismatches;
        if (!inside && value == (base | section_cached_v7)) ++cached_outside;
    }
    if (identity_sections < section_map_entries / 2) return MapVerdict::none;
    // Equal counts mean that no mismatch was of another kind.
    if (mismatches == cached_outside && cached_outside <= 2) return MapVerdict::ok;
    return MapVerdict::bad;
}

const char* map_verdict_name(MapVerdict verdict) {
    // Plain ifs: a switch could become a table of absolute string addresses, and
    // this code runs wherever it was placed.
    if (verdict == MapVerdict::ok) return "ok";
    if (verdict == MapVerdict::none) return "none";
    return "bad";
}

}  // namespace testkernel
