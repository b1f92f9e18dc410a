// A synthetic stand-in for an ARM kernel image: A32 code with many BL calls,
// string tables, pointer tables and zero-filled stretches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

std::vector<uint8_t> make_kernel_like_image(size_t size, uint32_t seed);
