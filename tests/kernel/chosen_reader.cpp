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

bool find_memory_map(const uint8_t* tree, uint32_t tree_size, MemoryMapLocation& where) {
    const uint32_t struct_at = be32(tree + 8), struct_size = be32(tree + 36);
    const uint32_t strings_at = be32(tree + 12), strings_size = be32(tree + 32);
    if (struct_at > tree_size || struct_size > tree_size - struct_at) return false;
    if (strings_at > tree_size || strings_size > tree_size - strings_at) return false;
    const uint8_t* p = tree + struct_at;
    const uint8_t* end = p + struct_size;
    const uint8_t* strings = tree + strings_at;
    int depth = 0;
    bool in_chosen = false, have_start = false, have_size = false;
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
            const uint32_t name_room = strings_size - name;
            if (in_chosen && length == 8 && same_text(strings + name, "orvane,uefi-mmap-start", name_room)) {
                where.start = be32(p + 4);
                have_start = true;
            } else if (in_chosen && length == 4 && same_text(strings + name, "orvane,uefi-mmap-size", name_room)) {
                where.size = be32(p);
                have_size = true;
            }
            p += (length + 3) & ~3u;
        } else if (token != token_nop) {
            break;  // the end of the structure, or something this reader does not know
        }
    }
    return have_start && have_size;
}

}  // namespace testkernel

namespace testkernel {

bool find_chosen_u64(const uint8_t* tree, uint32_t tree_size, const char* property, uint64_t& value) {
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
            if (in_chosen && length == 8 && same_text(strings + name, property, strings_size - name)) {
                value = (uint64_t(be32(p)) << 32) | be32(p + 4);
                return true;
            }
            p += (length + 3) & ~3u;
        } else if (token != token_nop) {
            break;
        }
    }
    return false;
}

}  // namespace testkernel
