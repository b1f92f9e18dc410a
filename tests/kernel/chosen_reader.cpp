#include "tests/kernel/chosen_reader.hpp"

#include "tests/kernel/tree_blocks.hpp"

namespace testkernel {

using namespace flat_tree;

uint32_t tree_used_size(const uint8_t* tree, uint32_t tree_size) {
    const uint32_t struct_end = be32(tree + 8) + be32(tree + 36);
    const uint32_t strings_end = be32(tree + 12) + be32(tree + 32);
    uint32_t used = struct_end > strings_end ? struct_end : strings_end;
    return used < tree_size ? used : tree_size;
}

bool find_chosen_property(const uint8_t* tree, uint32_t tree_size, const char* name,
                          const uint8_t*& value, uint32_t& length) {
    Blocks blocks;
    if (!find_blocks(tree, tree_size, blocks)) return false;
    const uint8_t* p = blocks.structure;
    const uint8_t* end = blocks.structure_end;
    const uint8_t* strings = blocks.strings;
    const uint32_t strings_size = blocks.strings_size;
    int depth = 0;
    bool in_chosen = false;
    while (p + 4 <= end) {
        const uint32_t token = be32(p);
        p += 4;
        if (token == token_begin_node) {
            const uint32_t room = text_room(p, static_cast<uint32_t>(end - p));
            if (room == 0) return false;
            ++depth;
            in_chosen = depth == 2 && same_text(p, "chosen", room);
            p += (room + 3) & ~3u;
        } else if (token == token_end_node) {
            if (depth == 2) in_chosen = false;
            --depth;
        } else if (token == token_prop) {
            if (p + 8 > end) return false;
            const uint32_t size = be32(p), name_at = be32(p + 4);
            p += 8;
            if (size > static_cast<uint32_t>(end - p) || name_at >= strings_size) return false;
            if (in_chosen && same_text(strings + name_at, name, strings_size - name_at)) {
                value = p;
                length = size;
                return true;
            }
            p += (size + 3) & ~3u;
        } else if (token != token_nop) {
            break;  // the end of the structure, or something this reader does not know
        }
    }
    return false;
}

bool find_memory_map(const uint8_t* tree, uint32_t tree_size, MemoryMapLocation& where) {
    const uint8_t* value = nullptr;
    uint32_t length = 0;
    if (!find_chosen_property(tree, tree_size, "orvane,uefi-mmap-start", value, length) || length != 8) return false;
    where.start = be32(value + 4);
    if (!find_chosen_property(tree, tree_size, "orvane,uefi-mmap-size", value, length) || length != 4) return false;
    where.size = be32(value);
    where.desc_size = 0;
    if (find_chosen_property(tree, tree_size, "orvane,uefi-mmap-desc-size", value, length) && length == 4)
        where.desc_size = be32(value);
    return true;
}

bool find_system_table(const uint8_t* tree, uint32_t tree_size, uint32_t& address) {
    const uint8_t* value = nullptr;
    uint32_t length = 0;
    if (!find_chosen_property(tree, tree_size, "orvane,uefi-system-table", value, length) || length != 8)
        return false;
    address = be32(value + 4);
    return true;
}

bool find_chosen_u64(const uint8_t* tree, uint32_t tree_size, const char* name, uint64_t& value) {
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    if (!find_chosen_property(tree, tree_size, name, bytes, length) || length != 8) return false;
    value = (uint64_t(be32(bytes)) << 32) | be32(bytes + 4);
    return true;
}

}  // namespace testkernel
