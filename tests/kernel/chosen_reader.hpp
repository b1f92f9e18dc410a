// Finds the firmware road's properties in the "/chosen" node of the tree the kernel
// received (the final memory map, the system table), so the kernel can dump what they
// name for the harness. The harness checks everything with dtc and its own walks;
// this only locates bytes.
#ifndef ORVANE_TESTS_KERNEL_CHOSEN_READER_HPP
#define ORVANE_TESTS_KERNEL_CHOSEN_READER_HPP

#include <stdint.h>

namespace testkernel {

struct MemoryMapLocation {
    uint32_t start = 0;        // the low word of "orvane,uefi-mmap-start"
    uint32_t size = 0;         // "orvane,uefi-mmap-size"
    uint32_t desc_size = 0;    // "orvane,uefi-mmap-desc-size", 0 when absent
};

// The value of the property `name` of "/chosen" in the tree's structure block (the
// caller has checked the header is readable and `tree_size` long); false when the
// node or the property is missing or the walk meets something malformed.
bool find_chosen_property(const uint8_t* tree, uint32_t tree_size, const char* name,
                          const uint8_t*& value, uint32_t& length);

// False when "/chosen" lacks the map's start or size.
bool find_memory_map(const uint8_t* tree, uint32_t tree_size, MemoryMapLocation& where);

// The low word of "orvane,uefi-system-table"; false when it is missing.
bool find_system_table(const uint8_t* tree, uint32_t tree_size, uint32_t& address);

// A 64-bit property of "/chosen" (the RAM disk's "orvane,initrd-start" and "-end").
bool find_chosen_u64(const uint8_t* tree, uint32_t tree_size, const char* name, uint64_t& value);

// The part of the tree that holds data: the end of its structure and strings blocks.
uint32_t tree_used_size(const uint8_t* tree, uint32_t tree_size);

}  // namespace testkernel

#endif
