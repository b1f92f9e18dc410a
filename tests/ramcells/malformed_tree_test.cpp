// choose_ram_base over damaged trees: it never reads outside the blob, and a walk
// that meets a defect keeps what it gathered before it.
#include "boot/ram_base.hpp"
#include "dts_blob.hpp"

#include <libfdt.h>

#include <gtest/gtest.h>

namespace {

constexpr uint32_t default_base = 0x40000000;

uint32_t be32_at(const std::vector<uint8_t>& blob, size_t offset)
{
    return uint32_t(blob[offset]) << 24 | uint32_t(blob[offset + 1]) << 16 |
        uint32_t(blob[offset + 2]) << 8 | blob[offset + 3];
}

void put_be32(std::vector<uint8_t>& blob, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        blob[offset + i] = uint8_t(value >> (24 - 8 * i));
}

// Overwrites the begin-node tag of the n-th node (0 = the root) with a bad tag.
void break_node_tag(std::vector<uint8_t>& blob, int n)
{
    int node = fdt_next_node(blob.data(), -1, nullptr);
    for (int i = 0; i < n; ++i)
        node = fdt_next_node(blob.data(), node, nullptr);
    ASSERT_GE(node, 0);
    const size_t tag = fdt_off_dt_struct(blob.data()) + node;
    ASSERT_EQ(be32_at(blob, tag), uint32_t(FDT_BEGIN_NODE));
    put_be32(blob, tag, 0xDEADBEEF);
}

const std::string two_memory_nodes = root_cells(2, 2) +
    memory_node("memory@80000000", "reg = <0 0x80000000 0 0x1000>;") +
    memory_node("memory@40000000", "reg = <0 0x40000000 0 0x10000000>;");

TEST(MalformedTree, BrokenRootGivesDefault)
{
    std::vector<uint8_t> blob = compile_tree(two_memory_nodes);
    break_node_tag(blob, 0);
    EXPECT_EQ(read_root_cells(blob.data(), "#address-cells"), 1u);
    EXPECT_EQ(choose_ram_base(default_base, blob.data()), default_base);
}

TEST(MalformedTree, WalkKeepsWhatCameBeforeTheDefect)
{
    std::vector<uint8_t> blob = compile_tree(two_memory_nodes);
    ASSERT_EQ(choose_ram_base(default_base, blob.data()), default_base);

    // The node that contains the default is never reached.
    break_node_tag(blob, 2);
    EXPECT_EQ(choose_ram_base(default_base, blob.data()), 0x80000000u);
}

TEST(MalformedTree, StructureBelowRootCellsUnreadable)
{
    // The root stands, so the counts (2/2) are read; the walk then fails on the
    // first memory node, and nothing usable was gathered.
    std::vector<uint8_t> blob = compile_tree(two_memory_nodes);
    break_node_tag(blob, 1);
    EXPECT_EQ(read_root_cells(blob.data(), "#address-cells"), 2u);
    EXPECT_EQ(choose_ram_base(default_base, blob.data()), default_base);
}

// Every byte of the structure and strings blocks damaged in turn. Under the
// sanitizers a read outside the exactly-sized blob fails the run; without them
// this still proves the walk always ends.
TEST(MalformedTree, EveryDamagedByteEndsTheWalk)
{
    const std::vector<uint8_t> good = compile_tree(two_memory_nodes +
        memory_node("ram", "orvane,usable-memory = <0 0x10000000 0 0x1000>;"));
    const size_t first = fdt_off_dt_struct(good.data());
    const size_t end = fdt_off_dt_strings(good.data()) + fdt_size_dt_strings(good.data());
    ASSERT_LE(end, good.size());

    const uint8_t damage[] = {0x00, 0xFF, 0x03, 0x80};
    for (size_t offset = first; offset < end; ++offset) {
        for (uint8_t value : damage) {
            std::vector<uint8_t> blob = good;
            blob[offset] = value;
            const uint32_t base = choose_ram_base(default_base, blob.data());
            // The 2 MiB rounding holds for whatever was gathered.
            if (base != default_base) {
                EXPECT_EQ(base % 0x200000, 0u) << "damage " << int(value) << " at " << offset;
            }
        }
    }
}

}  // namespace
