#include "tests/kernel/firmware/tree_nodes.hpp"

#include "tests/kernel/tree_blocks.hpp"

namespace testkernel {

using namespace flat_tree;

namespace {

// True when the string list holds `wanted` as one of its strings.
bool list_holds(const uint8_t* list, uint32_t length, const char* wanted) {
    uint32_t at = 0;
    while (at < length) {
        const uint32_t room = text_room(list + at, length - at);
        if (room == 0) return false;
        if (same_text(list + at, wanted, room)) return true;
        at += room;
    }
    return false;
}

struct Cells {
    const uint8_t* at = nullptr;
    uint32_t bytes = 0;
};

// One open node: how its children's addresses are written, and what it holds.
struct Level {
    uint32_t address_cells = 2;
    uint32_t size_cells = 1;
    bool matches = false;
    Cells reg, ranges;
};

constexpr int max_depth = 16;

// A number of one or two cells; false when it is longer than 64 bits or missing.
bool read_cells(const Cells& from, uint32_t first_cell, uint32_t cells, uint64_t& value) {
    if (cells == 0 || cells > 2 || (first_cell + cells) * 4 > from.bytes) return false;
    value = 0;
    for (uint32_t i = 0; i < cells; ++i) value = (value << 32) | be32(from.at + 4 * (first_cell + i));
    return true;
}

// The first range of the matched node levels[depth - 1], taken through the "ranges"
// of every bus above it.
bool resolve(const Level* levels, int depth, RegRange& range) {
    const Level& parent = levels[depth - 2];
    RegRange found;
    if (!read_cells(levels[depth - 1].reg, 0, parent.address_cells, found.base)) return false;
    if (!read_cells(levels[depth - 1].reg, parent.address_cells, parent.size_cells, found.size)) return false;
    for (int bus = depth - 2; bus >= 1; --bus) {
        const Level& node = levels[bus];
        if (node.ranges.at == nullptr || node.ranges.bytes == 0) continue;  // absent or empty: identity
        uint64_t child = 0, upstream = 0;
        if (!read_cells(node.ranges, 0, node.address_cells, child)) return false;
        if (!read_cells(node.ranges, node.address_cells, levels[bus - 1].address_cells, upstream)) return false;
        found.base = found.base - child + upstream;
    }
    range = found;
    return true;
}

}  // namespace

bool find_compatible_range(const uint8_t* tree, uint32_t tree_size, const char* compatible, RegRange& range) {
    Blocks blocks;
    if (!find_blocks(tree, tree_size, blocks)) return false;
    const uint8_t* p = blocks.structure;
    const uint8_t* end = blocks.structure_end;
    const uint8_t* strings = blocks.strings;
    const uint32_t strings_size = blocks.strings_size;
    Level levels[max_depth];
    int depth = 0;  // open nodes; the current one is levels[depth - 1]
    while (p + 4 <= end) {
        const uint32_t token = be32(p);
        p += 4;
        if (token == token_begin_node || token == token_end_node) {
            // A node's properties come before its children: all are known by now.
            if (depth > 1 && levels[depth - 1].matches && resolve(levels, depth, range)) return true;
            if (token == token_end_node) {
                if (depth == 0) return false;
                --depth;
                continue;
            }
            const uint32_t room = text_room(p, static_cast<uint32_t>(end - p));
            if (room == 0 || depth == max_depth) return false;
            p += (room + 3) & ~3u;
            levels[depth++] = Level{};
        } else if (token == token_prop) {
            if (p + 8 > end || depth == 0) return false;
            const uint32_t size = be32(p), name_at = be32(p + 4);
            p += 8;
            if (size > static_cast<uint32_t>(end - p) || name_at >= strings_size) return false;
            const uint8_t* name = strings + name_at;
            const uint32_t name_room = strings_size - name_at;
            Level& node = levels[depth - 1];
            if (same_text(name, "compatible", name_room)) node.matches = list_holds(p, size, compatible);
            if (same_text(name, "#address-cells", name_room) && size == 4) node.address_cells = be32(p);
            if (same_text(name, "#size-cells", name_room) && size == 4) node.size_cells = be32(p);
            if (same_text(name, "reg", name_room)) node.reg = {p, size};
            if (same_text(name, "ranges", name_room)) node.ranges = {p, size};
            p += (size + 3) & ~3u;
        } else if (token != token_nop) {
            break;
        }
    }
    return false;
}

}  // namespace testkernel
