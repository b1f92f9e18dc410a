#include "tests/kernel/chosen_reader.hpp"

namespace testkernel {
namespace {

constexpr uint32_t token_begin_node = 1;
constexpr uint32_t token_end_node = 2;
constexpr uint32_t token_prop = 3;
constexpr uint32_t token_nop = 4;

uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

bool same_text(const uint8_t* a, const char* b, uint32_t room) {
    for (uint32_t i = 0; i < room; ++i) {
        if (a[i] != static_cast<uint8_t>(b[i])) return false;
        if (b[i] == '\0') return true;
    }
    return false;
}

uint32_t text_room(const uint8_t* text, uint32_t room) {  // length with its NUL, 0 if none
    for (uint32_t i = 0; i < room; ++i)
        if (text[i] == '\0') return i + 1;
    return 0;
}

}  // namespace

uint32_t tree_used_size(const uint8_t* tree, uint32_t tree_size) {
    const uint32_t struct_end = be32(tree + 8) + be32(tree + 36);
    const uint32_t strings_end = be32(tree + 12) + be32(tree + 32);
    uint32_t used = struct_end > strings_end ? struct_end : strings_end;
    return used < tree_size ? used : tree_size;
}

namespace {

// Calls found(name, name_room, value, length) for every property of "/chosen"; false when the
// structure block cannot be walked.
template <typename Found>
bool walk_chosen(const uint8_t* tree, uint32_t tree_size, Found found) {
    const uint32_t struct_at = be32(tree + 8), struct_size = be32(tree + 36);
    const uint32_t strings_at = be32(tree + 12), strings_size = be32(tree + 32);
    if (struct_at > tree_size || struct_size > tree_size - struct_at) return false;
    if (strings_at > tree_size || strings_size > tree_size - strings_at) return false;
    const uint8_t* p = tree + struct_at;
    const uint8_t* end = p + struct_size;
    const uint8_t* strings = tree + strings_at;
    int depth = 0;
    bool in_chosen = false;
    while (p + 4 <= end) {
        const uint32_t token = be32(p);
        p += 4;
        if (token == token_begin_node) {
            const uint32_t length = text_room(p, static_cast<uint32_t>(end - p));
            if (length == 0) return false;
            ++depth;
            in_chosen = depth == 2 && same_text(p, "chosen", length);
            p += (length + 3) & ~3u;
        } else if (token == token_end_node) {
            if (depth == 2) in_chosen = false;
            --depth;
        } else if (token == token_prop) {
            if (p + 8 > end) return false;
            const uint32_t length = be32(p), name = be32(p + 4);
            p += 8;
            if (length > static_cast<uint32_t>(end - p) || name >= strings_size) return false;
            if (in_chosen) found(strings + name, strings_size - name, p, length);
            p += (length + 3) & ~3u;
        } else if (token != token_nop) {
            break;  // the end of the structure, or something this reader does not know
        }
    }
    return true;
}

}  // namespace

bool find_memory_map(const uint8_t* tree, uint32_t tree_size, MemoryMapLocation& where) {
    bool have_start = false, have_size = false;
    const bool walked = walk_chosen(tree, tree_size,
        [&](const uint8_t* name, uint32_t name_room, const uint8_t* value, uint32_t length) {
            if (length == 8 && same_text(name, "orvane,uefi-mmap-start", name_room)) {
                where.start = be32(value + 4);
                have_start = true;
            } else if (length == 4 && same_text(name, "orvane,uefi-mmap-size", name_room)) {
                where.size = be32(value);
                have_size = true;
            }
        });
    return walked && have_start && have_size;
}

bool find_initrd(const uint8_t* tree, uint32_t tree_size, InitrdLocation& where) {
    bool have_start = false, have_end = false;
    const bool walked = walk_chosen(tree, tree_size,
        [&](const uint8_t* name, uint32_t name_room, const uint8_t* value, uint32_t length) {
            if (length == 8 && same_text(name, "orvane,initrd-start", name_room)) {
                where.start = be32(value + 4);
                have_start = true;
            } else if (length == 8 && same_text(name, "orvane,initrd-end", name_room)) {
                where.end = be32(value + 4);
                have_end = true;
            }
        });
    return walked && have_start && have_end;
}

}  // namespace testkernel
