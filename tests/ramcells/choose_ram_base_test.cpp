// choose_ram_base and read_root_cells over well-formed trees.
#include "boot/ram_base.hpp"
#include "dts_blob.hpp"

#include <gtest/gtest.h>

namespace {

// A result equal to this has two possible causes: a range contains it, or the tree gave no usable
// range. Cases that must tell the two apart pass another default.
constexpr uint32_t default_base = 0x40000000;

// One tree and the base it must yield. root_body is DTS text for the inside of the root node, and
// what names the case in a failure message. The member default_base is the argument handed to
// choose_ram_base; in the table below the same word means the constant above.
struct RamBaseCase {
    const char* what;
    std::string root_body;
    uint32_t default_base;
    uint32_t expected;
};

// One range of [start, start + 0x1000) in a 1/1 tree, away from the default.
std::string lowest_start_tree(const char* start)
{
    // start is pasted into the source as text, so it must be a number dtc can parse. The fixed
    // size of 0x1000 suits starts up to 0xfffff000; the 0xffffffff case in the table writes its
    // own reg with size 1 to stay within 4 GiB.
    return root_cells(1, 1) + memory_node("memory", std::string("reg = <") + start + " 0x1000>;");
}

// The rule behind the expected values: a default inside some range [start, start + size) is
// returned unchanged, without rounding (0x40000800 stays). Otherwise the lowest start below 4 GiB
// is rounded up to 2 MiB, and with no such start the default comes back. In "no cell counts" the
// cells 0 0x80000000 0 0x1000 read as two 1/1 entries, [0, 0x80000000) and [0, 0x1000); the
// default 0x90000000 is in neither, so the answer is 0. Read as one 2/2 entry they would give
// 0x80000000, so the result shows which counts were used.
const RamBaseCase ram_base_cases[] = {
    // Which ranges count.
    {"no memory node", root_cells(1, 1), default_base, default_base},
    {"default inside the only range", root_cells(1, 1) +
         memory_node("memory@40000000", "reg = <0x40000000 0x10000000>;"),
     0x48000000, 0x48000000},
    {"default outside: lowest start", root_cells(1, 1) +
         memory_node("memory@80000000", "reg = <0x80000000 0x10000000>;"),
     default_base, 0x80000000},
    {"lowest start over several nodes", root_cells(1, 1) +
         memory_node("memory@a0000000", "reg = <0xa0000000 0x1000>;") +
         memory_node("memory@80000000", "reg = <0x80000000 0x1000>;") +
         memory_node("memory@90000000", "reg = <0x90000000 0x1000>;"),
     default_base, 0x80000000},
    {"default in the second entry after a lower start", root_cells(1, 1) +
         memory_node("memory", "reg = <0x10000000 0x1000 0x40000000 0x1000>;"),
     0x40000800, 0x40000800},
    {"default in a later node after a lower start", root_cells(1, 1) +
         memory_node("memory@10000000", "reg = <0x10000000 0x1000>;") +
         memory_node("memory@40000000", "reg = <0x40000000 0x1000>;"),
     0x40000000, 0x40000000},
    {"zero-size entry contains nothing and is no start", root_cells(1, 1) +
         memory_node("memory", "reg = <0x40000000 0 0x80000000 0x1000>;"),
     default_base, 0x80000000},
    {"memory node nested deeper than the root's children", root_cells(1, 1) +
         "soc { board { " + memory_node("memory", "reg = <0x80000000 0x1000>;") + " }; };",
     default_base, 0x80000000},
    {"name says memory, device_type absent", root_cells(1, 1) +
         "memory@80000000 { reg = <0x80000000 0x1000>; };",
     default_base, default_base},
    {"device_type only starts with memory", root_cells(1, 1) +
         "ram { device_type = \"memoryx\"; reg = <0x80000000 0x1000>; };",
     default_base, default_base},
    {"device_type shorter than memory", root_cells(1, 1) +
         "ram { device_type = \"memor\"; reg = <0x80000000 0x1000>; };",
     default_base, default_base},
    {"device_type memory without its NUL", root_cells(1, 1) +
         "ram { device_type = [6d 65 6d 6f 72 79]; reg = <0x80000000 0x1000>; };",
     default_base, 0x80000000},
    {"memory node without reg", root_cells(1, 1) + memory_node("memory", ""),
     default_base, default_base},

    // orvane,usable-memory before reg.
    {"usable-memory wins over reg", root_cells(1, 1) +
         memory_node("memory", "reg = <0x40000000 0x10000000>; orvane,usable-memory = <0x80000000 0x1000>;"),
     default_base, 0x80000000},
    {"short usable-memory beside a complete reg", root_cells(1, 1) +
         memory_node("memory", "reg = <0x80000000 0x1000>; orvane,usable-memory = <0x90000000>;"),
     default_base, default_base},

    // Whole cells, whole entries.
    {"trailing partial entry", root_cells(1, 1) +
         memory_node("memory", "reg = <0x80000000 0x1000 0x10000000>;"),
     default_base, 0x80000000},
    {"length not a multiple of 4", root_cells(1, 1) +
         memory_node("memory", "reg = [80 00 00 00 00 00 10 00 10 00 00];"),
     default_base, 0x80000000},
    {"shorter than one entry", root_cells(2, 2) +
         memory_node("memory", "reg = <0 0x80000000 0>;"),
     default_base, default_base},

    // Cell counts.
    {"no cell counts: one cell each", memory_node("memory", "reg = <0 0x80000000 0 0x1000>;"),
     0x90000000, 0},
    {"cell count shorter than a cell: one cell", "#address-cells = [00 00 02]; #size-cells = <1>;" +
         memory_node("memory", "reg = <0 0x80000000 0 0x1000>;"),
     0x90000000, 0},
    {"size-cells 3", root_cells(1, 3) + memory_node("memory", "reg = <0x80000000 0 0 0x1000>;"),
     default_base, default_base},
    {"address-cells 3", root_cells(3, 1) + memory_node("memory", "reg = <0 0 0x80000000 0x1000>;"),
     default_base, default_base},
    {"address-cells 0", root_cells(0, 1) + memory_node("memory", "reg = <0x80000000 0x1000>;"),
     default_base, default_base},
    {"size-cells 0", root_cells(1, 0) + memory_node("memory", "reg = <0x80000000 0x1000>;"),
     default_base, default_base},
    {"address-cells 1, size-cells 2", root_cells(1, 2) +
         memory_node("memory", "reg = <0x80000000 0 0x1000>;"),
     default_base, 0x80000000},
    {"address-cells 2, size-cells 1", root_cells(2, 1) +
         memory_node("memory", "reg = <0 0x80000000 0x1000>;"),
     default_base, 0x80000000},

    // 64-bit cells.
    {"above 4 GiB ignored, below counts", root_cells(2, 2) +
         memory_node("memory", "reg = <1 0x00000000 0 0x1000 0 0x90000000 0 0x1000>;"),
     default_base, 0x90000000},
    {"only above 4 GiB", root_cells(2, 2) +
         memory_node("memory", "reg = <1 0x40000000 0 0x10000000>;"),
     default_base, default_base},
    {"start below 4 GiB, end above: contains", root_cells(2, 2) +
         memory_node("memory", "reg = <0 0xf0000000 0 0x20000000>;"),
     0xf8000000, 0xf8000000},
    {"start below 4 GiB, end above: lowest", root_cells(2, 2) +
         memory_node("memory", "reg = <0 0xf0000000 0 0x20000000>;"),
     default_base, 0xf0000000},
    {"size of exactly 4 GiB is not empty", root_cells(2, 2) +
         memory_node("memory", "reg = <0 0x10000000 1 0>;"),
     0x08000000, 0x10000000},
    {"high size word adds to the size", root_cells(1, 2) +
         memory_node("memory", "reg = <0x10000000 1 0x1000>;"),
     0xf8000000, 0xf8000000},
    {"range ending exactly at 4 GiB contains the default", root_cells(1, 1) +
         memory_node("memory", "reg = <0xc0000000 0x40000000>;"),
     0xf8000000, 0xf8000000},
    {"default at a range's end is outside", root_cells(1, 1) +
         memory_node("memory", "reg = <0x20000000 0x20000000>;"),
     0x40000000, 0x20000000},

    // Rounding the lowest start up to 2 MiB.
    {"round 0x80000001", lowest_start_tree("0x80000001"), default_base, 0x80200000},
    {"round 0x1000", lowest_start_tree("0x1000"), default_base, 0x200000},
    {"round 0x200000", lowest_start_tree("0x200000"), default_base, 0x200000},
    {"round 0", lowest_start_tree("0"), default_base, 0},
    {"lowest 0xFFE00000 is aligned", lowest_start_tree("0xffe00000"), default_base, 0xffe00000},
    {"lowest above the last 2 MiB boundary", lowest_start_tree("0xffe00001"), default_base, default_base},
    {"lowest 0xFFFFFFFF counts as none", root_cells(1, 1) +
         memory_node("memory", "reg = <0xffffffff 1>;"),
     default_base, default_base},
};

// EXPECT_EQ lets the remaining cases run after a mismatch, but an exception from compile_tree ends
// the whole test, since nothing here catches it.
TEST(ChooseRamBase, TreeCases)
{
    for (const RamBaseCase& c : ram_base_cases) {
        SCOPED_TRACE(c.what);
        // Compiled afresh for each case and kept in a local, because choose_ram_base receives a
        // bare pointer with no length: the vector must outlive the call.
        const std::vector<uint8_t> blob = compile_tree(c.root_body);
        EXPECT_EQ(choose_ram_base(c.default_base, blob.data()), c.expected);
    }
}

TEST(ChooseRamBase, NoDeviceTreeGivesDefault)
{
    // The null pointer must be recognised before any magic test, which would read through it.
    EXPECT_EQ(choose_ram_base(default_base, nullptr), default_base);

    // Other boot information, and a tree's magic written little-endian. Each buffer
    // is only the four bytes a magic test may read.
    const uint8_t foreign[][4] = {
        {0x00, 0x00, 0x00, 0x00},
        {0x54, 0x41, 0x00, 0x00},  // an ATAG list's tag word
        {0xED, 0xFE, 0x0D, 0xD0},
    };
    for (const auto& words : foreign) {
        SCOPED_TRACE(testing::PrintToString(words));
        // The rows of foreign lie next to each other, so a read past the fourth byte of one would
        // land in the next and go unnoticed. A heap block of exactly four bytes lets a sanitizer
        // catch it. The block is also aligned for a word, so the default cannot come from the
        // misalignment rule tested below.
        std::vector<uint8_t> exact(words, words + 4);
        EXPECT_EQ(choose_ram_base(default_base, exact.data()), default_base);
    }
}

// A tree at an address that is not a multiple of 4 counts as no tree: on the target,
// with the MMU off, a word load from it would abort. The same tree aligned moves the
// base.
TEST(ChooseRamBase, MisalignedTreeGivesDefault)
{
    // The range starts at 0x80000000 and does not contain the default, so an accepted tree and a
    // rejected one give different answers.
    const std::vector<uint8_t> tree = compile_tree(root_cells(1, 1) +
        memory_node("memory@80000000", "reg = <0x80000000 0x1000>;"));
    // Shift 0 is the control: it proves that the copied tree is good and that only the address
    // makes the other three fail.
    for (size_t shift : {0, 1, 2, 3}) {
        SCOPED_TRACE(shift);
        // The alignment makes the low two bits of buffer + shift equal to shift. Without it the
        // compiler could place the array at an odd address and shift 0 might be the misaligned
        // one. A new zeroed buffer per pass keeps bytes of the previous copy out.
        alignas(8) uint8_t buffer[1024] = {};
        // Must come before the copy: ASSERT_LE leaves the test when tree and shift do not fit,
        // where std::copy would write past the array.
        ASSERT_LE(tree.size() + shift, sizeof(buffer));
        std::copy(tree.begin(), tree.end(), buffer + shift);
        EXPECT_EQ(choose_ram_base(default_base, buffer + shift), shift == 0 ? 0x80000000u : default_base);
    }
}

// root_properties becomes the whole inside of the root node; expected is the count read back, not
// clipped to the range choose_ram_base accepts.
struct RootCellsCase {
    const char* what;
    const char* root_properties;
    uint32_t expected;
};

TEST(ReadRootCells, PropertyCases)
{
    // A property that is missing or shorter than four bytes reads as 1, while any full cell is
    // returned as it stands, even 0 or 0x80000001. <2 5> is eight bytes, of which the first four
    // give 2. The child-node case shows that the lookup stays in the root.
    const RootCellsCase cases[] = {
        {"missing", "", 1},
        {"two", "#size-cells = <2>;", 2},
        {"zero", "#size-cells = <0>;", 0},
        {"three", "#size-cells = <3>;", 3},
        {"full 32 bits", "#size-cells = <0x80000001>;", 0x80000001},
        {"three bytes", "#size-cells = [00 00 02];", 1},
        {"empty", "#size-cells;", 1},
        {"longer than a cell: first cell", "#size-cells = <2 5>;", 2},
        {"only in a child node", "child { #size-cells = <2>; };", 1},
    };
    for (const RootCellsCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> blob = compile_tree(c.root_properties);
        // The name asked for has to match the one the cases write; a different name would make
        // every case read as missing and return 1.
        EXPECT_EQ(read_root_cells(blob.data(), "#size-cells"), c.expected);
    }
}

}  // namespace
