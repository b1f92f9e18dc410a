// The kernel's verdict on the section map below it, over made-up tables.
#include <gtest/gtest.h>

#include <vector>

#include "tests/kernel/section_map.hpp"

namespace {

using testkernel::MapVerdict;

// The table the boot code builds for a kernel at `kernel`, with the two sections
// from `code` on given the window's attributes.
std::vector<uint32_t> flat_map(uint32_t kernel, uint32_t code) {
    const uint32_t table = testkernel::section_map_address(kernel);
    const uint64_t window = table & ~0x3FFFFu;
    std::vector<uint32_t> entry(4096);
    for (uint32_t i = 0; i < 4096; ++i) {
        const uint64_t base = uint64_t(i) << 20;
        const bool inside = base >= window && base < window + 0x10000000;
        entry[i] = uint32_t(base) | (inside ? testkernel::section_cached_v7 : testkernel::section_uncached);
    }
    for (uint32_t i = code >> 20; i <= (code >> 20) + 1; ++i) entry[i] = (i << 20) | testkernel::section_cached_v7;
    return entry;
}

MapVerdict verdict(const std::vector<uint32_t>& entry, uint32_t kernel) {
    return testkernel::classify_section_map(entry.data(), testkernel::section_map_address(kernel));
}

TEST(SectionMap, TableSitsInThe16KiBBelowTheKernel) {
    EXPECT_EQ(testkernel::section_map_address(0x40008000), 0x40004000u);
    EXPECT_EQ(testkernel::section_map_address(0x44208000), 0x44204000u);
    EXPECT_EQ(testkernel::section_map_address(0x40010000), 0x4000C000u);
}

TEST(SectionMap, BootCodeTablesAreOk) {
    struct Case {
        uint32_t kernel, code;
    } cases[] = {
        {0x40008000, 0x40100000},  // code inside the window: its entries change nothing
        {0x40008000, 0x52000000},  // code above the window
        {0x44208000, 0x42000000},  // moved RAM base, code below the window
        {0x44208000, 0x542FF000},  // code section at the window's last one and beyond
    };
    for (const Case& c : cases) EXPECT_EQ(verdict(flat_map(c.kernel, c.code), c.kernel), MapVerdict::ok) << std::hex << c.kernel << " " << c.code;
}

TEST(SectionMap, WrongEntriesAreBad) {
    const uint32_t kernel = 0x40008000;
    std::vector<uint32_t> cached_third = flat_map(kernel, 0x60000000);
    cached_third[0x700] = 0x70000000 | testkernel::section_cached_v7;  // a third cached section outside
    EXPECT_EQ(verdict(cached_third, kernel), MapVerdict::bad);

    std::vector<uint32_t> uncached_ram = flat_map(kernel, 0x60000000);
    uncached_ram[0x400] = 0x40000000 | testkernel::section_uncached;  // RAM of the window left uncached
    EXPECT_EQ(verdict(uncached_ram, kernel), MapVerdict::bad);

    std::vector<uint32_t> other_attributes = flat_map(kernel, 0x60000000);
    other_attributes[0x090] = 0x09000000 | 0xC0E | 0x10;  // the UART cached
    EXPECT_EQ(verdict(other_attributes, kernel), MapVerdict::bad);

    // A table built for another RAM base: the window in the wrong place.
    EXPECT_EQ(verdict(flat_map(0x48008000, 0x60000000), kernel), MapVerdict::bad);
}

TEST(SectionMap, MemoryThatHoldsNoTableIsNone) {
    EXPECT_EQ(verdict(std::vector<uint32_t>(4096, 0), 0x40008000), MapVerdict::none);
    std::vector<uint32_t> shifted = flat_map(0x40008000, 0x60000000);
    shifted.erase(shifted.begin());  // off by one entry: no section maps its own base
    shifted.push_back(0);
    EXPECT_EQ(verdict(shifted, 0x40008000), MapVerdict::none);
}

}  // namespace
