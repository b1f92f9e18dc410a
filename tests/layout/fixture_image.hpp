// A boot image laid out by the build rules around a given payload, with stand-in
// code and data: a known-good input for the readers under test and the source of
// their damaged copies.
#ifndef ORVANE_TESTS_LAYOUT_FIXTURE_IMAGE_HPP
#define ORVANE_TESTS_LAYOUT_FIXTURE_IMAGE_HPP

#include <cstdint>
#include <string>
#include <vector>

struct FixtureSymbol {
    uint32_t address;
    std::string name;
};

struct FixtureImage {
    std::vector<uint8_t> bytes;
    std::vector<FixtureSymbol> symbols;  // by address

    uint32_t address_of(const std::string& name) const;
};

// Offsets of the stand-in contents that the damaged-image tests patch.
namespace fixture_layout {
constexpr uint32_t entry_point = 0x1400;
constexpr uint32_t info_table = 0x3000;
constexpr uint32_t kernel_zeroed_size = 0x38F84;
}  // namespace fixture_layout

// payload: the XZ stream (any bytes will do for readers that do not unpack it);
// unpacked_size: the value of the word after it.
FixtureImage build_fixture_image(const std::vector<uint8_t>& payload, uint32_t unpacked_size);

// The symbols as `nm -n` lists them.
std::string symbol_listing(const FixtureImage& image);

#endif
