// Finds the firmware road's memory-map and RAM-disk properties in the "/chosen" node
// of the tree the kernel received, so the kernel can dump the map and check the RAM
// disk itself for the harness. The
// harness checks tree and map with dtc and its own walk; this only locates bytes.
#ifndef ORVANE_TESTS_KERNEL_CHOSEN_READER_HPP
#define ORVANE_TESTS_KERNEL_CHOSEN_READER_HPP

#include <stdint.h>

namespace testkernel {

struct MemoryMapLocation {
    uint32_t start = 0;  // the low word of "orvane,uefi-mmap-start"
    uint32_t size = 0;   // "orvane,uefi-mmap-size"
};

struct InitrdLocation {
    uint32_t start = 0;  // the low words of "orvane,initrd-start" and "-end"
    uint32_t end = 0;
};

// These walk the tree's structure block (the caller has checked the header is
// readable and `tree_size` long); false when "/chosen" lacks either property.
bool find_memory_map(const uint8_t* tree, uint32_t tree_size, MemoryMapLocation& where);
bool find_initrd(const uint8_t* tree, uint32_t tree_size, InitrdLocation& where);

// The part of the tree that holds data: the end of its structure and strings blocks.
uint32_t tree_used_size(const uint8_t* tree, uint32_t tree_size);

}  // namespace testkernel

#endif
