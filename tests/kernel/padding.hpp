// Building the padded, stamped test kernels on the host (tool orvane-testkernel).
#ifndef ORVANE_TESTS_KERNEL_PADDING_HPP
#define ORVANE_TESTS_KERNEL_PADDING_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testkernel {

// Appends filler up to `size` bytes: deterministic (the same input and size give the
// same bytes), mostly A32 code with many BL instructions between a few thousand
// targets across the whole file, so the ARM branch filter pays off, and with runs
// copied from far back, so long match distances of a large dictionary are used.
// Returns an error message, empty on success.
std::string pad_kernel(std::vector<uint8_t>& kernel, size_t size);

// Writes the file length and the CRC32 (over the file, the CRC word taken as zero)
// into the kernel's header. Returns an error message, empty on success.
std::string stamp_kernel(std::vector<uint8_t>& kernel);

// The CRC32 the stamp holds for these bytes.
uint32_t kernel_crc32(const std::vector<uint8_t>& kernel);

}  // namespace testkernel

#endif
