// The road with its boot inputs: "dtb=" files as the hand-off tree's source, the RAM
// disk in "/chosen", and the releases when a later step fails.
#include <cstring>
#include <string>
#include <vector>

#include "fdt_fixture.hpp"
#include "road_test.hpp"
#include "uefi/firmware/efi_variables.hpp"

namespace {

// Adds boot input files and a few lookups to RoadTest. Tests set up the fake firmware fw first,
// then call boot() and examine the recorded calls, the console text and join.tree, the tree handed
// to the kernel.
class InputsRoad : public RoadTest {
 protected:
  void SetUp() override {
    // The base set-up has to run first, as the lines after it adjust what it prepared.
    RoadTest::SetUp();
    system_table_ref = nullptr;
    fw.add_region(EfiConventionalMemory, 0x40000000, 0x10000);
    fw.set_load_options(u"console=ttyAMA0");
  }
  bool printed(const std::string& text) const { return fw.console_text().find(text) != std::string::npos; }
  // The tree holds nothing but a model string, which later tells which source the hand-off tree
  // came from. It is created with 0x1000 bytes so that the property has room, then packed so that
  // the file carries no slack. The vector copies the bytes, so the local buffer may go away.
  void add_tree_file(const std::u16string& name, const char* model) {
    TreeBuffer t;
    fdt_create_empty_tree(t.data(), 0x1000);
    fdt_setprop_string(t.data(), 0, "model", model);
    fdt_pack(t.data());
    const auto* bytes = static_cast<const uint8_t*>(t.data());
    fw.inputs.files[name] = FakeFile{std::vector<uint8_t>(bytes, bytes + t.total_size())};
  }
  // A missing property gives "", because a std::string must not be built from a null pointer.
  std::string model() const {
    const char* m = static_cast<const char*>(fdt_getprop(join.tree, 0, "model", nullptr));
    return m != nullptr ? m : "";
  }
  // Counts FreePages calls by address alone, whatever the page count; 0 means never released, 2 a
  // double release.
  int releases_of(uint64_t address) const {
    int n = 0;
    for (const FakeCall& c : fw.calls_of("FreePages")) n += c.a == address;
    return n;
  }
};

TEST_F(InputsRoad, TheFirstDtbFileIsTheSourceOfTheHandOffTree) {
  add_tree_file(u"boot\\board.dtb", "orvane,from-file");
  add_tree_file(u"extra.dtb", "orvane,second-file");
  TreeBuffer firmware = make_source_tree(true);
  fw.add_config_table(EFI_DTB_TABLE_GUID, firmware.data());
  // The path /boot/board.dtb has to reach the file stored as boot\board.dtb, so the slashes are
  // turned round and the leading one is dropped.
  fw.set_load_options(u"console=ttyAMA0 dtb=/boot/board.dtb dtb=extra.dtb");
  ASSERT_TRUE(boot());
  EXPECT_TRUE(printed("EFI stub: Using DTB from command line\r\n"));
  EXPECT_FALSE(printed("Using DTB from configuration table"));
  EXPECT_EQ(model(), "orvane,from-file");
  // The text has 49 characters; the length 50 takes in the terminating NUL, which is part of the
  // property's value.
  EXPECT_EQ(chosen_bytes(join.tree, "bootargs"),
            std::string("console=ttyAMA0 dtb=/boot/board.dtb dtb=extra.dtb", 50));
  EXPECT_EQ(fw.inputs.open_handles(), 0);
  // Two files are named, yet the Secure Boot state is asked for once.
  EXPECT_EQ(fw.calls_of("GetVariable").size(), 1u);
}

TEST_F(InputsRoad, AMissingDtbFileStopsTheBoot) {
  fw.set_load_options(u"console=ttyAMA0 dtb=missing.dtb");
  EXPECT_FALSE(boot());
  EXPECT_EQ(status, EFI_NOT_FOUND);
  EXPECT_TRUE(printed("EFI stub: ERROR: Failed to open file: missing.dtb\r\n"
                      "EFI stub: ERROR: Failed to load device tree!\r\n"));
  EXPECT_EQ(fw.simulated_pages_allocated(), 0u) << "the reserve is released";
  EXPECT_EQ(fw.live_pool_buffers(), 1u) << "only the processor-state record stays";
  EXPECT_EQ(fw.inputs.open_handles(), 0);
  EXPECT_TRUE(fw.calls_of("LocateDevicePath").empty()) << "nothing after the failed step runs";
  EXPECT_TRUE(fw.calls_of("ExitBootServices").empty());
}

TEST_F(InputsRoad, AFailedHandOffReleasesTheFilesExactlyOnce) {
  add_tree_file(u"board.dtb", "orvane,from-file");
  // 6000 bytes need two 4 KiB pages, which makes this block distinguishable from the one-page file
  // block in the list below.
  fw.inputs.initrd = std::vector<uint8_t>(6000, 0x42);
  fw.set_load_options(u"dtb=board.dtb");
  // EFI_INVALID_PARAMETER is what ExitBootServices answers to a stale map key. It is queued twice
  // so that a second attempt fails too.
  fw.exit_results = {EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER};
  EXPECT_FALSE(boot());
  EXPECT_EQ(status, EFI_LOAD_ERROR);
  EXPECT_EQ(fw.live_real_page_blocks(), 0u) << "files, RAM disk and hand-off tree all released";
  EXPECT_EQ(fw.simulated_pages_allocated(), 0u);
  // Last first: the RAM disk (2 pages), the files (1 page), then the reserve.
  std::vector<uint64_t> pages;
  for (const FakeCall& c : fw.calls_of("FreePages")) pages.push_back(c.b);
  // Guards the iterator arithmetic below: end() - 3 on a shorter list would be undefined. Asking
  // for four also demands a release ahead of the three compared.
  ASSERT_GE(pages.size(), 4u);
  EXPECT_EQ(std::vector<uint64_t>(pages.end() - 3, pages.end()), (std::vector<uint64_t>{2, 1, 0x2000}));
  // Every released address must occur exactly once, which also relies on the fake not handing out
  // an address again within one run.
  for (const FakeCall& c : fw.calls_of("FreePages")) EXPECT_EQ(releases_of(c.a), 1) << "released twice";
}

TEST_F(InputsRoad, AFailedHandOffReleasesTheRamDisksWholeBlock) {
  // The provider answers 3 pages' worth first and then loads less than a page.
  fw.inputs.initrd = std::vector<uint8_t>(100, 0x42);
  // 10000 bytes round up to 3 pages, while the 100 bytes loaded fill only 1. Releasing by the
  // loaded size would leave 2 pages behind.
  fw.inputs.initrd_size_query = 10000;
  fw.inputs.initrd_size_loaded = 100;
  fw.exit_results = {EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER};
  EXPECT_FALSE(boot());
  EXPECT_EQ(status, EFI_LOAD_ERROR);
  EXPECT_EQ(fw.live_real_page_blocks(), 0u) << "no page of the RAM disk's block is left behind";
  EXPECT_EQ(fw.simulated_pages_allocated(), 0u);
}

TEST_F(InputsRoad, AFailedHandOffNeverReleasesTheFirmwaresTree) {
  TreeBuffer firmware = make_source_tree(true);
  fw.add_config_table(EFI_DTB_TABLE_GUID, firmware.data());
  fw.exit_results = {EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER};
  EXPECT_FALSE(boot());
  // The configuration table's tree belongs to the firmware, so its address must not show up in any
  // FreePages call.
  EXPECT_EQ(releases_of(reinterpret_cast<uintptr_t>(firmware.data())), 0);
  EXPECT_EQ(fw.live_real_page_blocks(), 0u);
}

TEST_F(InputsRoad, TheRamDiskReachesChosenBelowItsHighestAddress) {
  std::vector<uint8_t> bytes(0x3000, 0x42);
  fw.inputs.initrd = bytes;
  ASSERT_TRUE(boot());
  EXPECT_TRUE(printed("EFI stub: Loaded initrd from ORVANE_EFI_INITRD_MEDIA_GUID device path\r\n"));
  auto start = chosen_number(join.tree, "orvane,initrd-start");
  auto end = chosen_number(join.tree, "orvane,initrd-end");
  // Both values are dereferenced below, so the test has to stop here if either property is absent.
  ASSERT_TRUE(start && end);
  // The end address is exclusive: start + 0x3000, not the last byte.
  EXPECT_EQ(*end - *start, 0x3000u);
  EXPECT_EQ(std::memcmp(reinterpret_cast<void*>(*start), bytes.data(), bytes.size()), 0);
  // The kernel at 0x40008000: highest 0x40000000 + 512 MiB, that page excluded.
  auto pages = fw.calls_of("AllocatePages");
  bool asked = false;
  // The limit is 0x40000000 + 0x20000000 - 1 = 0x5FFFFFFF, and 0x3000 bytes are 3 pages. Other
  // allocations are recorded too, so one match among them is enough.
  for (const FakeCall& c : pages) asked |= c.a == 0x5FFFFFFFu && c.b == 3;
  EXPECT_TRUE(asked);
}

TEST_F(InputsRoad, AKernelHighInRamStillGetsItsRamDisk) {
  // The kernel at 0xF0008000: its 4 MiB boundary plus 512 MiB would wrap to 0x10000000.
  fw.map.clear();
  // Replaces the fixture's region, which would otherwise still offer memory at 0x40000000 for the
  // kernel.
  fw.add_region(EfiConventionalMemory, 0xF0000000, 0x10000);
  fw.inputs.initrd = std::vector<uint8_t>(100, 7);
  ASSERT_TRUE(boot());
  EXPECT_EQ(join.destination, 0xF0008000u);
  EXPECT_TRUE(chosen_bytes(join.tree, "orvane,initrd-start"));
  bool asked = false;
  // The sum does not fit in 32 bits, so the limit expected is the highest 32-bit address; 100
  // bytes take one page.
  for (const FakeCall& c : fw.calls_of("AllocatePages")) asked |= c.a == 0xFFFFFFFFu && c.b == 1;
  EXPECT_TRUE(asked) << "the RAM disk's block was not asked for below the top of the 32-bit space";
}

TEST_F(InputsRoad, NoinitrdAsksForNoRamDisk) {
  // A RAM disk is on offer, so its absence from the tree is the option's doing.
  fw.inputs.initrd = std::vector<uint8_t>(100, 1);
  fw.set_load_options(u"noinitrd");
  ASSERT_TRUE(boot());
  EXPECT_TRUE(fw.calls_of("LocateDevicePath").empty());
  EXPECT_FALSE(chosen_bytes(join.tree, "orvane,initrd-start"));
}

TEST_F(InputsRoad, AFailingRamDiskIsReportedAndTheBootGoesOn) {
  fw.inputs.initrd = std::vector<uint8_t>(100, 1);
  fw.inputs.initrd_load_status = EFI_INVALID_PARAMETER;
  ASSERT_TRUE(boot());
  EXPECT_TRUE(printed("EFI stub: ERROR: Failed to load initrd!\r\n"));
  // Neither property may appear: a start or an end alone would describe a RAM disk that was not
  // loaded.
  EXPECT_FALSE(chosen_bytes(join.tree, "orvane,initrd-start"));
  EXPECT_FALSE(chosen_bytes(join.tree, "orvane,initrd-end"));
}

TEST_F(InputsRoad, AnUnknownSecureBootStateLoadsNoFiles) {
  add_tree_file(u"board.dtb", "orvane,from-file");
  fw.fail("GetVariable", 1, EFI_UNSUPPORTED);
  fw.set_load_options(u"dtb=board.dtb");
  // Unlike a missing file, an ignored one does not stop the boot. No firmware tree is set up here,
  // so the hand-off tree ends up without a model.
  ASSERT_TRUE(boot());
  EXPECT_TRUE(printed("EFI stub: ERROR: Could not determine UEFI Secure Boot status.\r\n"
                      "EFI stub: ERROR: Ignoring DTB from command line.\r\n"));
  EXPECT_TRUE(fw.inputs.opened.empty());
  EXPECT_EQ(model(), "");
}

}  // namespace
