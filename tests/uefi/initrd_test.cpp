// The RAM disk through LoadFile2 on the vendor media path: the provider's answers,
// the block below the highest address, and what every failure leaves.
#include <cstring>
#include <string>
#include <vector>

#include "uefi/inputs/initrd.hpp"
#include "uefi_test.hpp"

namespace {

// Compares the constant as it lies in memory, so padding between the nodes or a changed field
// order fails here. A provider is found by these exact bytes.
TEST(InitrdMediaPath, IsTheVendorNodeAndTheEndNode) {
  const uint8_t expected[24] = {0x04, 0x03, 20,   0,    0x27, 0xE4, 0x68, 0x55, 0xFC, 0x68, 0x3D, 0x4F,
                                0xAC, 0x74, 0xCA, 0x55, 0x52, 0x31, 0xCC, 0x68, 0x7F, 0xFF, 4,    0};
  EXPECT_EQ(std::memcmp(&initrd_media_device_path, expected, sizeof(expected)), 0);
}

// The name becomes part of the test's name, so it has to consist of letters, digits and
// underscores.
struct HighestCase {
  const char* name;
  EfiUintn image_address;
  EfiUintn highest;
};

class InitrdHighest : public ::testing::TestWithParam<HighestCase> {};

// The address is rounded down to 4 MiB, then 0x20000000 is added: 0x40208000 becomes 0x40000000,
// then 0x60000000. For 0xE0000000 the sum would be 0x100000000, past 32 bits, so the result is
// held at 0xFFFFFFFF.
TEST_P(InitrdHighest, LiesHalfAGibAboveTheImagesFourMibBoundary) {
  EXPECT_EQ(initrd_highest_address(GetParam().image_address), GetParam().highest);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, InitrdHighest,
    ::testing::Values(HighestCase{"kernel_at_0x40208000", 0x40208000, 0x60000000},
                      HighestCase{"four_mib_boundary", 0x40400000, 0x60400000},
                      HighestCase{"just_below_the_wrap", 0xDFFFFFFF, 0xFFC00000},
                      // These would wrap to a low address and lose the RAM disk.
                      HighestCase{"exactly_at_the_wrap", 0xE0000000, 0xFFFFFFFF},
                      HighestCase{"high_in_ram", 0xFFE08000, 0xFFFFFFFF}),
    [](const ::testing::TestParamInfo<HighestCase>& info) { return std::string(info.param.name); });

// Neighbouring bytes differ (5, 18, 31, ...), so a copy that is shifted by a byte or left at zero
// does not compare equal.
std::vector<uint8_t> ramdisk(size_t bytes) {
  std::vector<uint8_t> out(bytes);
  for (size_t i = 0; i < bytes; i++) out[i] = static_cast<uint8_t>(i * 13 + 5);
  return out;
}

class InitrdLoad : public UefiTest {
 protected:
  // The default is the highest address for an image at 0x40208000. The fixed 0xFFFFFFFF stays
  // above each limit used here, so the highest address alone shapes the allocation.
  EfiStatus load(EfiUintn highest = 0x60000000) {
    return load_initrd_media(&fw.loaded_image, &address, &size, 0xFFFFFFFF, highest, &block_bytes);
  }
  bool printed(const std::string& text) const { return fw.console_text().find(text) != std::string::npos; }

  // The three outputs start at a value no test expects from a load. This separates "written as 0",
  // which means no RAM disk, from "left untouched", which means failure.
  EfiUintn address = 0xDEAD;
  EfiUintn size = 0xDEAD;
  EfiUintn block_bytes = 0xDEAD;
};

TEST_F(InitrdLoad, RefusesMissingOutputs) {
  // Each output is refused on its own, before the first firmware call, so there is nothing to
  // release.
  EXPECT_EQ(load_initrd_media(&fw.loaded_image, nullptr, &size, 0, 0, &block_bytes), EFI_INVALID_PARAMETER);
  EXPECT_EQ(load_initrd_media(&fw.loaded_image, &address, nullptr, 0, 0, &block_bytes), EFI_INVALID_PARAMETER);
  EXPECT_EQ(load_initrd_media(&fw.loaded_image, &address, &size, 0, 0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(fw.calls.empty());
}

TEST_F(InitrdLoad, NoProviderMeansNoRamDisk) {
  // A missing provider is a success with zero outputs and no message, since booting without a RAM
  // disk is normal.
  ASSERT_EQ(load(), EFI_SUCCESS);
  EXPECT_EQ(address, 0u);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(block_bytes, 0u);
  EXPECT_TRUE(fw.console.empty());
  EXPECT_TRUE(fw.calls_of("AllocatePages").empty());
}

TEST_F(InitrdLoad, LoadsTheProvidersBytesBelowTheHighestAddress) {
  fw.inputs.initrd = ramdisk(10000);
  ASSERT_EQ(load(0x60000000), EFI_SUCCESS);
  ASSERT_EQ(size, 10000u);
  EXPECT_EQ(std::memcmp(reinterpret_cast<void*>(address), fw.inputs.initrd->data(), 10000), 0);
  auto pages = fw.calls_of("AllocatePages");
  ASSERT_EQ(pages.size(), 1u);
  // Converts the exclusive bound into the last usable byte: 0x60000000 - 1. The 10000 bytes need
  // three pages, 12288 bytes.
  EXPECT_EQ(pages[0].a, 0x5FFFFFFFu);  // the highest address is the first byte of a page: excluded
  EXPECT_EQ(pages[0].b, 3u);
  EXPECT_EQ(fw.console_text(), "EFI stub: Loaded initrd from ORVANE_EFI_INITRD_MEDIA_GUID device path\r\n");
  // Both LoadFile calls get what remains of the path after the provider's node: the end node.
  ASSERT_EQ(fw.inputs.initrd_paths_passed.size(), 2u);
  for (uintptr_t path : fw.inputs.initrd_paths_passed)
    EXPECT_EQ(path, reinterpret_cast<uintptr_t>(&initrd_media_device_path.end));
  // The two calls form a query and a load. The first learns the size, and the second offers a
  // block of that size at the address later handed out.
  auto loads = fw.calls_of("LoadFile");
  EXPECT_EQ(loads[0].a, 0u);  // the size query offers no buffer
  EXPECT_EQ(loads[0].b, 0u);
  EXPECT_EQ(loads[1].a, 10000u);
  EXPECT_EQ(loads[1].b, address);
}

TEST_F(InitrdLoad, ASmallerSecondAnswerIsTheRamDisksSize) {
  fw.inputs.initrd = ramdisk(5000);
  // The query promises 8000 bytes but the load delivers 5000. The size for the kernel follows the
  // load, while block_bytes keeps the first answer, because the release must cover what was
  // allocated.
  fw.inputs.initrd_size_query = 8000;
  fw.inputs.initrd_size_loaded = 5000;
  ASSERT_EQ(load(), EFI_SUCCESS);
  EXPECT_EQ(size, 5000u);
  EXPECT_EQ(block_bytes, 8000u) << "the block is released whole";
}

TEST_F(InitrdLoad, ASecondAnswerInsideTheLastPageIsKept) {
  fw.inputs.initrd = ramdisk(5000);
  // The first answer of 5000 bytes obtained two pages, so 8192 fills the block to its last byte
  // and is still accepted. One byte more is refused in the failure cases below.
  fw.inputs.initrd_size_loaded = 8192;
  ASSERT_EQ(load(), EFI_SUCCESS);
  EXPECT_EQ(size, 8192u);
}

// One step that goes wrong. block_obtained tells whether pages were already held at that point and
// so must be released once.
struct InitrdFailure {
  const char* name;
  std::function<void(FakeFirmware&)> arrange;
  EfiStatus status;
  bool block_obtained;
};

class InitrdFailures : public InitrdLoad, public ::testing::WithParamInterface<InitrdFailure> {};

TEST_P(InitrdFailures, LeaveTheOutputsAndNothingHeld) {
  const InitrdFailure& c = GetParam();
  fw.inputs.initrd = ramdisk(5000);
  // Runs after the RAM disk is set, so a case starts from a working provider and breaks one step.
  c.arrange(fw);
  EXPECT_EQ(load(), c.status);
  // Failures leave the address and size as they were, so a caller cannot mistake a partly loaded
  // block for a RAM disk.
  EXPECT_EQ(address, 0xDEADu);
  EXPECT_EQ(size, 0xDEADu);
  EXPECT_EQ(fw.live_real_page_blocks(), 0u);
  auto frees = fw.calls_of("FreePages");
  if (c.block_obtained) {
    ASSERT_EQ(frees.size(), 1u);
    EXPECT_EQ(frees[0].b, 2u) << "released with the pages obtained for the first answer";
  } else {
    EXPECT_TRUE(frees.empty());
  }
  EXPECT_TRUE(fw.console.empty()) << "the entry reports it";
}

// The cases follow the order of the steps. Statuses from the lookup, the protocol and the
// allocation are passed on as they are, while refusals by LoadFile become a load error. A size
// query that succeeds is a failure too: with no buffer offered, the expected answer is "buffer too
// small".
INSTANTIATE_TEST_SUITE_P(
    Steps, InitrdFailures,
    ::testing::Values(
        InitrdFailure{"lookup", [](FakeFirmware& f) { f.fail("LocateDevicePath", 1, EFI_OUT_OF_RESOURCES); },
                      EFI_OUT_OF_RESOURCES, false},
        InitrdFailure{"protocol", [](FakeFirmware& f) { f.fail("HandleProtocol", 1, EFI_UNSUPPORTED); },
                      EFI_UNSUPPORTED, false},
        // A success without the interface is a failed HandleProtocol, not a call through null.
        InitrdFailure{"protocol_answered_as_null", [](FakeFirmware& f) { f.inputs.provider_as_null = true; },
                      EFI_UNSUPPORTED, false},
        InitrdFailure{"size_query_succeeds", [](FakeFirmware& f) { f.inputs.initrd_size_query_status = EFI_SUCCESS; },
                      EFI_LOAD_ERROR, false},
        InitrdFailure{"size_query_fails",
                      [](FakeFirmware& f) { f.inputs.initrd_size_query_status = EFI_INVALID_PARAMETER; },
                      EFI_LOAD_ERROR, false},
        InitrdFailure{"block", [](FakeFirmware& f) { f.fail("AllocatePages", 1, EFI_OUT_OF_RESOURCES); },
                      EFI_OUT_OF_RESOURCES, false},
        InitrdFailure{"load", [](FakeFirmware& f) { f.inputs.initrd_load_status = EFI_INVALID_PARAMETER; },
                      EFI_LOAD_ERROR, true},
        // More than the block obtained for the first answer: never handed to the kernel.
        InitrdFailure{"second_answer_beyond_the_block",
                      [](FakeFirmware& f) { f.inputs.initrd_size_loaded = 8193; }, EFI_LOAD_ERROR, true}),
    [](const ::testing::TestParamInfo<InitrdFailure>& info) { return std::string(info.param.name); });

TEST_F(InitrdLoad, NotFoundFromTheLookupOrTheBlockMeansNoRamDisk) {
  fw.inputs.initrd = ramdisk(100);
  // This status is taken as "no provider" wherever it comes from, so it ends in the same zero
  // outputs as a missing provider. The other statuses tested above are reported as failures.
  fw.fail("HandleProtocol", 1, EFI_NOT_FOUND);
  ASSERT_EQ(load(), EFI_SUCCESS);
  EXPECT_EQ(address, 0u);
  EXPECT_EQ(size, 0u);

  // Restores the marker values. The first load wrote zeros, and the checks below would otherwise
  // pass without a second write.
  address = size = 0xDEAD;
  fw.fail("AllocatePages", 1, EFI_NOT_FOUND);
  ASSERT_EQ(load(), EFI_SUCCESS);
  EXPECT_EQ(address, 0u);
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(fw.console.empty());
}

}  // namespace
