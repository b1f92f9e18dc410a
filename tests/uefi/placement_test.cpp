// Kernel placement over crafted memory maps, and the refusal of a kernel that does not
// fit the fixed 32 MiB reserve.
#include <string>

#include "uefi/memory/memory.hpp"
#include "uefi_test.hpp"

namespace {

// Calls place_kernel_image on a crafted memory map and compares its four outputs, the FreePages
// calls and the console text. The placement takes a 34 MiB block, picks a 2 MiB aligned base, puts
// the reserve 0x3000 and the image 0x8000 above that base, then frees what is left of the block on
// either side of the reserve. The kernel's size is checked before that, so the refusal tests
// expect no firmware call at all, and they change the fake size record before calling place().
class Placement : public UefiTest {
 protected:
  EfiStatus place() {
    return place_kernel_image(&image_address, &image_bytes, &reserve_addr, &reserve_bytes, &fw.loaded_image);
  }
  std::vector<std::pair<uint64_t, uint64_t>> frees() const {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const FakeCall& c : fw.calls_of("FreePages")) out.push_back({c.a, c.b});
    return out;
  }
  // Distinct nonzero start values show whether a failed call wrote an output; a successful one
  // sets image_bytes to 0.
  EfiUintn image_address = 1, image_bytes = 2, reserve_addr = 3, reserve_bytes = 4;
};

struct PlacementCase {
  uint64_t region_start;
  uint64_t image_address;
  uint64_t reserve_addr;
  std::vector<std::pair<uint64_t, uint64_t>> frees;  // address, pages
  bool moved_up;  // the information message about the new kernel base
};

class PlacementMaps : public Placement, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(PlacementMaps, CutsTheBlockToTheReserve) {
  const PlacementCase& c = GetParam();
  fw.add_region(EfiBootServicesCode, 0x3F000000, 0x100);
  fw.add_region(EfiConventionalMemory, 0x30000000, 0x100);  // too small for 34 MiB
  fw.add_region(EfiConventionalMemory, c.region_start, 0x10000);
  ASSERT_EQ(place(), EFI_SUCCESS);
  EXPECT_EQ(image_address, c.image_address);
  EXPECT_EQ(image_bytes, 0u);
  EXPECT_EQ(reserve_addr, c.reserve_addr);
  EXPECT_EQ(reserve_bytes, 0x2000000u);
  EXPECT_EQ(frees(), c.frees);
  // The block was 34 MiB, so the pages freed around the reserve add up to 512 in every case.
  EXPECT_EQ(fw.simulated_pages_allocated(), 0x2000000u);  // only the reserve stays
  EXPECT_EQ(fw.console_text().find("setting kernel_base") != std::string::npos, c.moved_up);
  EXPECT_EQ(fw.console_text().find("DEBUG"), std::string::npos);  // debug is hidden at level 7
}

// The base may lie below the region as long as the reserve, 0x3000 above it, does not. A region at
// 0x40003000 just allows base 0x40000000 and leaves no pages to free in front. One page later, at
// 0x40004000, the base moves up to 0x40200000, and 0x40203000 - 0x40004000 makes 511 pages in
// front.
INSTANTIATE_TEST_SUITE_P(
    Bases, PlacementMaps,
    ::testing::Values(
        PlacementCase{0x40000000, 0x40008000, 0x40003000, {{0x40000000, 3}, {0x42003000, 509}}, false},
        PlacementCase{0x40003000, 0x40008000, 0x40003000, {{0x42003000, 512}}, false},
        PlacementCase{0x40004000, 0x40208000, 0x40203000, {{0x40004000, 511}, {0x42203000, 1}}, true},
        PlacementCase{0x401FF000, 0x40208000, 0x40203000, {{0x401FF000, 4}, {0x42203000, 508}}, true}),
    [](const auto& info) { return "region_at_" + hex_name(info.param.region_start); });

TEST_F(Placement, ReportsBothAddressesAndTheDebugLine) {
  console_level = 10;
  fw.add_region(EfiConventionalMemory, 0x40004000, 0x10000);
  ASSERT_EQ(place(), EFI_SUCCESS);
  std::string text = fw.console_text();
  EXPECT_NE(text.find("EFI stub: Free memory starts at 0x40004000, setting kernel_base to 0x40200000\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("EFI stub: DEBUG: image addr == 0x40208000, reserve_addr == 0x40203000\r\n"),
            std::string::npos);
}

TEST_F(Placement, NoRoomLeavesTheOutputsUntouched) {
  fw.add_region(EfiConventionalMemory, 0x40000000, 0x21FF);  // one page short of 34 MiB
  EXPECT_EQ(place(), EFI_NOT_FOUND);
  EXPECT_EQ(image_address, 1u);
  EXPECT_EQ(reserve_bytes, 4u);
  EXPECT_NE(fw.console_text().find("ERROR: Unable to allocate memory for uncompressed kernel."), std::string::npos);
  EXPECT_EQ(fw.simulated_pages_allocated(), 0u);
}

TEST_F(Placement, FailingFreesDoNotStopIt) {
  fw.add_region(EfiConventionalMemory, 0x40000000, 0x10000);
  // The frees only return memory around the reserve, so their failure does not affect the
  // addresses handed out.
  fw.fail("FreePages", 0, EFI_INVALID_PARAMETER);
  EXPECT_EQ(place(), EFI_SUCCESS);
  EXPECT_EQ(image_address, 0x40008000u);
}

struct ReserveCase {
  uint32_t unpacked;
  uint32_t zeroed;
  bool fits;
};

class KernelReserve : public Placement, public ::testing::WithParamInterface<ReserveCase> {};

// The reserve holds 32 MiB less the 20 KiB below the image address (the unused page and
// the page table); a larger kernel is refused before anything is allocated.
TEST_P(KernelReserve, RefusesAKernelThatDoesNotFit) {
  const ReserveCase& c = GetParam();
  set_fake_kernel_sizes(c.unpacked, c.zeroed);
  // The region is ample, so a refusal can come only from the sizes.
  fw.add_region(EfiConventionalMemory, 0x40000000, 0x10000);
  EfiStatus status = place();
  if (c.fits) {
    EXPECT_EQ(status, EFI_SUCCESS);
    return;
  }
  EXPECT_EQ(status, EFI_LOAD_ERROR);
  EXPECT_TRUE(fw.calls.empty());  // no map read, no pages taken
  EXPECT_EQ(image_address, 1u);
  EXPECT_NE(fw.console_text().find("ERROR: Kernel of " + std::to_string(c.unpacked) + " bytes with " +
                                   std::to_string(c.zeroed) + " bytes of zeroed data does not fit"),
            std::string::npos);
}

// The limit on the sum of both sizes is 0x2000000 - 0x5000 = 0x1FFB000: 0x1FFA000 + 0x1000 meets
// it exactly, and one more zeroed byte is refused.
INSTANTIATE_TEST_SUITE_P(Sizes, KernelReserve,
                         ::testing::Values(ReserveCase{0x014942B0, 0x38F84, true},
                                           ReserveCase{0x1FFB000 - 0x1000, 0x1000, true},
                                           ReserveCase{0x1FFB000 - 0x1000, 0x1001, false},
                                           ReserveCase{0x1FFB001, 0, false},
                                           ReserveCase{0x2000000, 0x38F84, false},
                                           ReserveCase{0xFFFFFFFF, 0xFFFFFFFF, false}),
                         [](const auto& info) {
                           // Two cases share an unpacked size, so both sizes go into the name;
                           // googletest needs unique names.
                           return "unpacked_" + hex_name(info.param.unpacked) + "_zeroed_" +
                                  hex_name(info.param.zeroed);
                         });

TEST_F(Placement, AnImageWithoutItsSizeRecordIsRefused) {
  remove_fake_size_record();
  fw.add_region(EfiConventionalMemory, 0x40000000, 0x10000);
  // The status is the same as for a kernel that is too large, so only the message tells the two
  // apart.
  EXPECT_EQ(place(), EFI_LOAD_ERROR);
  EXPECT_TRUE(fw.calls.empty());
  EXPECT_NE(fw.console_text().find("ERROR: The image has no kernel size record"), std::string::npos);
}

}  // namespace
