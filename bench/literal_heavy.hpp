// A payload that LZMA codes mostly as literals: bytes of a skewed distribution with
// only short, rare repeats, so the literal loop and not the match copy dominates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

std::vector<uint8_t> make_literal_heavy(size_t size, uint32_t seed);
