// What the test kernel's tree readers share: the flattened tree's tokens and its
// big-endian words, the structure and strings blocks checked against the tree's
// size, and bounded string compares.
#ifndef ORVANE_TESTS_KERNEL_TREE_BLOCKS_HPP
#define ORVANE_TESTS_KERNEL_TREE_BLOCKS_HPP

#include <stdint.h>

namespace testkernel::flat_tree {

constexpr uint32_t token_begin_node = 1;
constexpr uint32_t token_end_node = 2;
constexpr uint32_t token_prop = 3;
constexpr uint32_t token_nop = 4;

inline uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

inline bool same_text(const uint8_t* a, const char* b, uint32_t room) {
    for (uint32_t i = 0; i < room; ++i) {
        if (a[i] != static_cast<uint8_t>(b[i])) return false;
        if (b[i] == '\0') return true;
    }
    return false;
}

inline uint32_t text_room(const uint8_t* text, uint32_t room) {  // length with its NUL, 0 if none
    for (uint32_t i = 0; i < room; ++i)
        if (text[i] == '\0') return i + 1;
    return 0;
}

struct Blocks {
    const uint8_t* structure = nullptr;
    const uint8_t* structure_end = nullptr;
    const uint8_t* strings = nullptr;
    uint32_t strings_size = 0;
};

// False when either block reaches past `tree_size` (the header itself is readable).
inline bool find_blocks(const uint8_t* tree, uint32_t tree_size, Blocks& blocks) {
    const uint32_t struct_at = be32(tree + 8), struct_size = be32(tree + 36);
    const uint32_t strings_at = be32(tree + 12), strings_size = be32(tree + 32);
    if (struct_at > tree_size || struct_size > tree_size - struct_at) return false;
    if (strings_at > tree_size || strings_size > tree_size - strings_at) return false;
    blocks.structure = tree + struct_at;
    blocks.structure_end = blocks.structure + struct_size;
    blocks.strings = tree + strings_at;
    blocks.strings_size = strings_size;
    return true;
}

}  // namespace testkernel::flat_tree

#endif
