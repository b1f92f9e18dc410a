// Where a boot image's pieces lie, from its symbol listing and its header, and what
// its boot road will do when started at a given address. The system tests use it
// to check that each case really is in the branch that its name promises (the
// early-cache window, a relocation or none), since those depend on the sizes of the
// code and the kernel.
#ifndef ORVANE_TESTS_BOOT_IMAGE_GEOMETRY_HPP
#define ORVANE_TESTS_BOOT_IMAGE_GEOMETRY_HPP

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace boottest {

struct ImageGeometry {
    std::vector<uint8_t> bytes;                // the image file
    std::map<std::string, uint32_t> symbol;    // name -> link address = file offset
    uint32_t unpacked_size = 0;                // the word after the payload

    // The link address of a symbol; fails the calling test when it is missing.
    uint32_t at(const std::string& name) const;
};

// Reads IMAGE and IMAGE.syms (nm -n output). Returns an error message, empty on success.
std::string load_image_geometry(const std::string& image_path, ImageGeometry& geometry);

enum class Branch { no, yes, unclear };

struct RoadPrediction {
    Branch caches_deferred = Branch::unclear;  // the destination lies in the early-cache window
    Branch relocates = Branch::unclear;        // the image moves above the kernel
};

// For an image whose first byte is at `load` and a kernel destination `destination`.
RoadPrediction predict_road(const ImageGeometry& image, uint32_t load, uint32_t destination);

const char* branch_name(Branch branch);

}  // namespace boottest

#endif
