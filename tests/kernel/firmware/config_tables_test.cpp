// The kernel's helpers for the configuration-table dump: pointers taken back through
// the final memory map, the dump length of each table, GUID text, and the "/chosen"
// properties that lead there.
#include <gtest/gtest.h>
#include <libfdt.h>

#include <cstring>
#include <vector>

#include "tests/kernel/chosen_reader.hpp"
#include "tests/kernel/firmware/config_tables.hpp"

namespace {

constexpr uint64_t runtime = uint64_t(1) << 63;

struct Descriptor {
    uint32_t type;
    uint64_t physical, virt, pages, attribute;
};

// A map as the firmware lays it out, `stride` bytes per descriptor.
std::vector<uint8_t> memory_map(const std::vector<Descriptor>& descriptors, uint32_t stride = 48) {
    std::vector<uint8_t> map(descriptors.size() * stride, 0xEE);
    for (size_t i = 0; i < descriptors.size(); ++i) {
        uint8_t* d = map.data() + i * stride;
        std::memcpy(d, &descriptors[i].type, 4);
        std::memset(d + 4, 0, 4);
        std::memcpy(d + 8, &descriptors[i].physical, 8);
        std::memcpy(d + 16, &descriptors[i].virt, 8);
        std::memcpy(d + 24, &descriptors[i].pages, 8);
        std::memcpy(d + 32, &descriptors[i].attribute, 8);
    }
    return map;
}

TEST(ConfigTables, VirtualPointersGoBackThroughRuntimeDescriptors) {
    const std::vector<uint8_t> map = memory_map({
        {7, 0x40000000, 0, 0x1000, 0},                      // conventional: never used
        {6, 0x7F5E1000, 0x20001000, 3, runtime | 0xF},      // moved
        {5, 0x7FE00000, 0x7FE00000, 512, runtime},          // one to one
        {6, 0x7FC00000, 0, 16, runtime},                    // SetVirtualAddressMap failed
    });
    struct Case {
        uint32_t address, expected;
    } cases[] = {
        {0x20001000, 0x7F5E1000}, {0x20003FFF, 0x7F5E3FFF},  // inside the moved region
        {0x20004000, 0x20004000},                            // one byte past it
        {0x7FE00010, 0x7FE00010},                            // one to one stays
        {0x00000010, 0x00000010},                            // VirtualStart 0 is no mapping
        {0x40001000, 0x40001000},                            // physical pointers stay
    };
    for (const Case& c : cases)
        EXPECT_EQ(testkernel::physical_address(c.address, map.data(), uint32_t(map.size()), 48), c.expected)
            << std::hex << c.address;
}

TEST(ConfigTables, NoUsableMapLeavesAddressesAlone) {
    const std::vector<uint8_t> map = memory_map({{6, 0x7F5E1000, 0x20001000, 3, runtime}}, 40);
    EXPECT_EQ(testkernel::physical_address(0x20001000, nullptr, 0, 48), 0x20001000u);
    EXPECT_EQ(testkernel::physical_address(0x20001000, map.data(), uint32_t(map.size()), 24), 0x20001000u);
    EXPECT_EQ(testkernel::physical_address(0x20001000, map.data(), uint32_t(map.size()), 40), 0x7F5E1000u);
    // A map cut short of its last descriptor is not read past its end.
    EXPECT_EQ(testkernel::physical_address(0x20001000, map.data(), 39, 40), 0x20001000u);
}

// GUIDs as stored: data1..data3 little endian, then the eight bytes.
std::vector<uint8_t> stored_guid(uint32_t a, uint16_t b, uint16_t c, std::vector<uint8_t> rest) {
    std::vector<uint8_t> g(16);
    std::memcpy(g.data(), &a, 4);
    std::memcpy(g.data() + 4, &b, 2);
    std::memcpy(g.data() + 6, &c, 2);
    std::memcpy(g.data() + 8, rest.data(), 8);
    return g;
}

TEST(ConfigTables, DumpLengthByTable) {
    const auto framebuffer = stored_guid(0xE03FC20A, 0x85DC, 0x406E, {0xB9, 0x0E, 0x4A, 0xB5, 0x02, 0x37, 0x1D, 0x95});
    const auto seed = stored_guid(0x1CE1E5BC, 0x7CEB, 0x42F2, {0x81, 0xE5, 0x8A, 0xAD, 0xF1, 0x80, 0xF5, 0x7B});
    const auto tpm_log = stored_guid(0xB7799CB0, 0xECA2, 0x4943, {0x96, 0x67, 0x1F, 0xAE, 0x07, 0xB7, 0x47, 0xFA});
    const auto memreserve = stored_guid(0x888EB0C6, 0x8EDE, 0x4FF5, {0xA8, 0xF0, 0x9A, 0xEE, 0x5C, 0xB9, 0x77, 0xC2});
    const auto dtb = stored_guid(0xB1B621D5, 0xF19C, 0x41A5, {0x83, 0x0B, 0xD9, 0x15, 0x2C, 0x69, 0xAA, 0xE0});
    using testkernel::table_dump_bytes;
    EXPECT_EQ(table_dump_bytes(framebuffer.data(), true, 0xFFFFFFFF), 64u);
    EXPECT_EQ(table_dump_bytes(memreserve.data(), true, 7), 16u);
    EXPECT_EQ(table_dump_bytes(seed.data(), true, 32), 36u);
    EXPECT_EQ(table_dump_bytes(tpm_log.data(), true, 1000), 1012u);
    EXPECT_EQ(table_dump_bytes(tpm_log.data(), false, 1000), testkernel::default_table_dump);
    EXPECT_EQ(table_dump_bytes(seed.data(), true, 0xFFFFFFFE), testkernel::largest_table_dump);
    EXPECT_EQ(table_dump_bytes(dtb.data(), true, 5), testkernel::default_table_dump);
}

TEST(ConfigTables, GuidInRegistryForm) {
    const auto guid = stored_guid(0xE03FC20A, 0x85DC, 0x406E, {0xB9, 0x0E, 0x4A, 0xB5, 0x02, 0x37, 0x1D, 0x95});
    char text[37];
    testkernel::format_guid(guid.data(), text);
    EXPECT_STREQ(text, "e03fc20a-85dc-406e-b90e-4ab502371d95");
}

std::vector<uint8_t> tree_with_chosen(bool with_table) {
    std::vector<uint8_t> tree(4096);
    EXPECT_EQ(fdt_create_empty_tree(tree.data(), int(tree.size())), 0);
    fdt_add_subnode(tree.data(), 0, "chosen");
    // The same name outside "/chosen" must not be taken.
    fdt_setprop_u64(tree.data(), fdt_add_subnode(tree.data(), 0, "other"), "orvane,uefi-system-table", 0x1111);
    const int chosen = fdt_path_offset(tree.data(), "/chosen");
    fdt_setprop_string(tree.data(), chosen, "bootargs", "x");
    if (with_table) fdt_setprop_u64(tree.data(), chosen, "orvane,uefi-system-table", 0x7FE8E018);
    fdt_setprop_u64(tree.data(), chosen, "orvane,uefi-mmap-start", 0x7E000000);
    fdt_setprop_u32(tree.data(), chosen, "orvane,uefi-mmap-size", 48 * 30);
    fdt_setprop_u32(tree.data(), chosen, "orvane,uefi-mmap-desc-size", 48);
    return tree;
}

TEST(ChosenReader, FindsTheSystemTableAndTheMap) {
    const std::vector<uint8_t> tree = tree_with_chosen(true);
    uint32_t system_table = 0;
    ASSERT_TRUE(testkernel::find_system_table(tree.data(), uint32_t(tree.size()), system_table));
    EXPECT_EQ(system_table, 0x7FE8E018u);
    testkernel::MemoryMapLocation map;
    ASSERT_TRUE(testkernel::find_memory_map(tree.data(), uint32_t(tree.size()), map));
    EXPECT_EQ(map.start, 0x7E000000u);
    EXPECT_EQ(map.size, 48u * 30);
    EXPECT_EQ(map.desc_size, 48u);
}

TEST(ChosenReader, NoSystemTableInChosen) {
    const std::vector<uint8_t> tree = tree_with_chosen(false);
    uint32_t system_table = 0;
    EXPECT_FALSE(testkernel::find_system_table(tree.data(), uint32_t(tree.size()), system_table));
}

}  // namespace
