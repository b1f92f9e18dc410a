/*
 * Reads a boot image with its symbol listing and works out from the addresses which branches its
 * boot code takes. load_image_geometry has to succeed first, since predict_road relies on the
 * symbols and the unpacked size it fills in.
 */
#include "tests/boot/harness/image_geometry.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace boottest {
namespace {

constexpr uint32_t early_cache_margin = 0x103FF8;  // above the end of the zeroed data
constexpr uint32_t arena_and_table = 0x10000 + 0x4000;

}  // namespace

uint32_t ImageGeometry::at(const std::string& name) const {
    const auto found = symbol.find(name);
    EXPECT_NE(found, symbol.end()) << "the image's symbol listing has no " << name;
    // The expectation does not stop the test, so a missing symbol counts as address 0 from here
    // on.
    return found == symbol.end() ? 0 : found->second;
}

std::string load_image_geometry(const std::string& image_path, ImageGeometry& geometry) {
    std::ifstream image(image_path, std::ios::binary);
    if (!image) return "cannot read " + image_path;
    geometry.bytes.assign(std::istreambuf_iterator<char>(image), std::istreambuf_iterator<char>());

    std::ifstream syms(image_path + ".syms");
    if (!syms) return "cannot read " + image_path + ".syms";
    for (std::string line; std::getline(syms, line);) {
        std::istringstream words(line);
        std::string address, type, name;
        // Lines with fewer than three words are skipped, such as nm's undefined symbols, which
        // have no address.
        if (words >> address >> type >> name) geometry.symbol[name] = static_cast<uint32_t>(std::stoul(address, nullptr, 16));
    }
    const auto size_word = geometry.symbol.find("unpacked_size_word");
    if (size_word == geometry.symbol.end() || size_word->second + 4 > geometry.bytes.size())
        return "no unpacked_size_word inside " + image_path;
    // The word is little-endian, so it is read from its last byte down: 00 10 20 00 gives
    // 0x00201000.
    for (int i = 3; i >= 0; --i)
        geometry.unpacked_size = (geometry.unpacked_size << 8) | geometry.bytes[size_word->second + i];
    return {};
}

RoadPrediction predict_road(const ImageGeometry& image, uint32_t load, uint32_t destination) {
    RoadPrediction prediction;
    // The check reads the program counter of its own instruction plus 8.
    const uint64_t check_pc = uint64_t(load) + image.at("boot_cache_check") + 8;
    // The sums are 64-bit, so an image loaded near 4 GiB does not wrap round to a low address.
    const uint64_t limit = uint64_t(load) + image.at("zeroed_end") + early_cache_margin;
    prediction.caches_deferred = check_pc < destination && destination < limit ? Branch::yes : Branch::no;

    const uint64_t stack_top = uint64_t(load) + image.at("boot_stack_top");
    const uint64_t fixup = uint64_t(load) + image.at("boot_fixup_and_run");
    // The image can stay where it is if the kernel starts at or above its stack, arena and table,
    // or ends at or below the fixup code. With the fixup code at 0x48000800 and 0x800000 bytes
    // unpacked, destination 0x47800000 ends at 0x48000000 and needs no move; 0x47900000 ends at
    // 0x48100000, inside the image, and does.
    const bool clear_above = destination >= stack_top + arena_and_table;
    const bool ends_below = uint64_t(destination) + image.unpacked_size <= fixup;
    prediction.relocates = clear_above || ends_below ? Branch::no : Branch::yes;
    return prediction;
}

const char* branch_name(Branch branch) {
    return branch == Branch::yes ? "yes" : branch == Branch::no ? "no" : "unclear";
}

}  // namespace boottest
