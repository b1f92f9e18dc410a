// Finds the firmware road's memory-map properties in the "/chosen" node of the tree
// the kernel received, so the kernel can dump the map itself for the harness. The
// harness checks tree and map with dtc and its own walk; this only locates bytes.
#ifndef ORVANE_TESTS_KERNEL_CHOSEN_READER_HPP
#define ORVANE_TESTS_KERNEL_CHOSEN_READER_HPP

#include <stdint.h>

namespace testkernel {

struct MemoryMapLocation {
    uint32_t start = 0;  // the low word of "orvane,uefi-mmap-start"
    uint32_t size = 0;   // "orvane,uefi-mmap-size"
};

// Walks the tree's structure block (the caller has checked the header is readable
// and `tree_size` long); false when "/chosen" lacks either property.
bool find_memory_map(const uint8_t* tree, uint32_t tree_size, MemoryMapLocation& where);

// A 64-bit property of "/chosen" (the RAM disk's "orvane,initrd-start" and "-end").
bool find_chosen_u64(const uint8_t* tree, uint32_t tree_size, const char* property, uint64_t& value);

// The part of the tree that holds data: the end of its structure and strings blocks.
uint32_t tree_used_size(const uint8_t* tree, uint32_t tree_size);

}  // namespace testkernel

#endif
