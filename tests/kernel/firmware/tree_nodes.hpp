// Finds a device by its "compatible" string in the tree the kernel received, so the
// kernel can read the hardware that the firmware road touched.
#ifndef ORVANE_TESTS_KERNEL_TREE_NODES_HPP
#define ORVANE_TESTS_KERNEL_TREE_NODES_HPP

#include <stdint.h>

namespace testkernel {

struct RegRange {
    uint64_t base = 0;
    uint64_t size = 0;
};

// The first "reg" range of the first node whose "compatible" list holds `compatible`,
// read with its parent's cell counts and taken through the "ranges" of the buses above
// it (their first range); false when there is none. The tree is readable and
// `tree_size` long.
bool find_compatible_range(const uint8_t* tree, uint32_t tree_size, const char* compatible, RegRange& range);

}  // namespace testkernel

#endif
