// The kernel's search for a device by "compatible": the cells of its parent, the
// "ranges" of the buses above it, and trees that do not name it.
#include <gtest/gtest.h>
#include <libfdt.h>

#include <string>
#include <vector>

#include "tests/kernel/firmware/tree_nodes.hpp"

namespace {

// Builds a tree with libfdt's sequential writer.
class TreeWriter {
public:
    // The buffer has to hold the whole tree. libfdt writes strictly forward, so a node's
    // properties must be added before its child nodes, and finish() comes last.
    TreeWriter() : bytes_(8192) {
        fdt_create(bytes_.data(), static_cast<int>(bytes_.size()));
        fdt_finish_reservemap(bytes_.data());
    }
    TreeWriter& begin(const char* name) {
        fdt_begin_node(bytes_.data(), name);
        return *this;
    }
    TreeWriter& end() {
        fdt_end_node(bytes_.data());
        return *this;
    }
    // Property cells are big endian in a flat tree. An empty list writes a property of length
    // zero.
    TreeWriter& cells(const char* name, const std::vector<uint32_t>& values) {
        std::vector<fdt32_t> big;
        for (uint32_t v : values) big.push_back(cpu_to_fdt32(v));
        fdt_property(bytes_.data(), name, big.data(), static_cast<int>(big.size() * 4));
        return *this;
    }
    TreeWriter& strings(const char* name, const std::string& list) {  // '|' separates
        std::string value = list;
        for (char& c : value)
            if (c == '|') c = '\0';
        // The added 1 keeps the last string's NUL: "a|b" becomes the four bytes a, NUL, b, NUL.
        fdt_property(bytes_.data(), name, value.c_str(), static_cast<int>(value.size() + 1));
        return *this;
    }
    // The reference points into the writer, which must outlive its use. The vector keeps its full
    // 8192 bytes, so the search is given a size larger than the tree's own.
    const std::vector<uint8_t>& finish() {
        fdt_finish(bytes_.data());
        return bytes_;
    }

private:
    std::vector<uint8_t> bytes_;
};

bool find(const std::vector<uint8_t>& tree, const char* compatible, testkernel::RegRange& range) {
    return testkernel::find_compatible_range(tree.data(), static_cast<uint32_t>(tree.size()), compatible, range);
}

TEST(TreeNodes, ReadsRegWithTheParentsCellsAndThroughBusRanges) {
    TreeWriter w;
    w.begin("").cells("#address-cells", {2}).cells("#size-cells", {2});
    // Two address cells and two size cells, from the root: 0x40 and 0x10000000 join to
    // 0x4010000000.
    w.begin("pcie@10000000").strings("compatible", "pci-host-ecam-generic").cells("reg", {0x40, 0x10000000, 0, 0x10000000});
    w.end();
    // The bus's ranges come before its cell counts, as QEMU writes them.
    w.begin("platform-bus@c000000").cells("ranges", {0, 0, 0x0c000000, 0x2000000}).cells("#address-cells", {1});
    w.cells("#size-cells", {1}).strings("compatible", "qemu,platform|simple-bus");
    // The bus has one address cell and the root two, so its "ranges" reads as child 0, parent
    // 0x0c000000, size 0x2000000. The device's base becomes 0x1000 - 0 + 0x0c000000 = 0x0c001000.
    w.begin("tpm_tis@0").cells("reg", {0x1000, 0x5000}).strings("compatible", "vendor,other|tcg,tpm-tis-mmio").end();
    w.end().end();
    const std::vector<uint8_t>& tree = w.finish();

    testkernel::RegRange range;
    ASSERT_TRUE(find(tree, "pci-host-ecam-generic", range));
    EXPECT_EQ(range.base, 0x4010000000ull);
    EXPECT_EQ(range.size, 0x10000000ull);
    ASSERT_TRUE(find(tree, "tcg,tpm-tis-mmio", range)) << "the second string of the list";
    EXPECT_EQ(range.base, 0x0c001000ull);
    EXPECT_EQ(range.size, 0x5000ull);
    EXPECT_FALSE(find(tree, "tcg,tpm", range)) << "a prefix is no match";
    EXPECT_FALSE(find(tree, "virtio,mmio", range));
}

// A match whose "reg" cannot be read must not end the search: "a" has none, "b" has 8 of the 16
// bytes needed, and "c" gives the answer. Its "reg" comes first, which works because a node is
// judged only once its properties have all been seen.
TEST(TreeNodes, ANodeWithoutRegOrWithAShortOneIsNoMatch) {
    TreeWriter w;
    w.begin("").cells("#address-cells", {2}).cells("#size-cells", {2});
    w.begin("a").strings("compatible", "x,dev").end();
    w.begin("b").strings("compatible", "x,dev").cells("reg", {0, 0x1000}).end();  // 2 cells, 4 needed
    w.begin("c").cells("reg", {0, 0x2000, 0, 0x10}).strings("compatible", "x,dev").end();
    w.end();
    testkernel::RegRange range;
    ASSERT_TRUE(find(w.finish(), "x,dev", range)) << "reg before compatible counts too";
    EXPECT_EQ(range.base, 0x2000u);
}

// A "ranges" of length zero means that the bus and its parent share addresses, so the base comes
// out as written in "reg".
TEST(TreeNodes, EmptyRangesMapOneToOne) {
    TreeWriter w;
    w.begin("").cells("#address-cells", {1}).cells("#size-cells", {1});
    w.begin("soc").cells("#address-cells", {1}).cells("#size-cells", {1}).cells("ranges", {});
    w.begin("dev@9000000").cells("reg", {0x09000000, 0x1000}).strings("compatible", "arm,pl011").end();
    w.end().end();
    testkernel::RegRange range;
    ASSERT_TRUE(find(w.finish(), "arm,pl011", range));
    EXPECT_EQ(range.base, 0x09000000u);
}

}  // namespace
