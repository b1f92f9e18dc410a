// Guarded reads: a word read that aborts is reported instead of stopping the kernel
// (probe_install_vectors must have run).
#ifndef ORVANE_TESTS_KERNEL_PROBE_HPP
#define ORVANE_TESTS_KERNEL_PROBE_HPP

#include "tests/kernel/kernel_state.hpp"

namespace testkernel {

struct Probe {
    bool ok;
    uint32_t value;
};

inline Probe probe(uint32_t address) {
    const uint64_t result = probe_read32(address);
    return {static_cast<uint32_t>(result >> 32) == 0, static_cast<uint32_t>(result)};
}

// How many of the `size` bytes from `address` can be read: every 4 KiB page they
// touch is probed once, and the count stops at the first page that aborts.
inline uint32_t readable_bytes(uint32_t address, uint32_t size) {
    uint32_t readable = 0;
    while (readable < size) {
        const uint32_t at = address + readable;
        if (!probe(at & ~3u).ok) break;
        const uint32_t page_left = 4096 - (at & 4095);
        readable += page_left < size - readable ? page_left : size - readable;
    }
    return readable;
}

}  // namespace testkernel

#endif
