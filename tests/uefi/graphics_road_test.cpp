// The graphics step on the firmware road: the framebuffer table exists only with a
// graphics output, is filled before the kernel is placed, and is dropped on the
// road's failure paths and when no mode can be described.
#include <string>
#include <vector>

#include "fakes/fake_graphics.hpp"
#include "road_test.hpp"
#include "uefi/graphics/graphics.hpp"

namespace {

class GraphicsRoad : public RoadTest {
 protected:
  // The base setup has to run first, because the lines after it add to the firmware state that it
  // prepares. A test that needs other load options sets them again before boot().
  void SetUp() override {
    RoadTest::SetUp();
    fw.add_region(EfiConventionalMemory, 0x40000000, 0x10000);
    fw.add_region(EfiRuntimeServicesData, 0x3FE00000, 512, EFI_MEMORY_RUNTIME);
    fw.set_load_options(u"console=ttyAMA0");
  }

  // Null means that no framebuffer table is installed at that moment, which covers both one never
  // installed and one removed again.
  FramebufferRecord* table() const { return static_cast<FramebufferRecord*>(fw.config_table(framebuffer_table_guid)); }
  // The framebuffer record allocated on this road (64 bytes of runtime data), or 0.
  uint64_t record_address() const {
    // The record is recognised by its request: a holds the size, c the memory type and b the
    // address handed out. Searching the call log still works after the table is gone, when table()
    // can no longer give the address.
    for (const FakeCall& c : fw.calls_of("AllocatePool"))
      if (c.a == sizeof(FramebufferRecord) && c.c == EfiRuntimeServicesData) return c.b;
    return 0;
  }
  bool record_freed() const {
    for (const FakeCall& c : fw.calls_of("FreePool"))
      if (c.a == record_address()) return true;
    return false;
  }

  // Built on the base fixture's fw, which exists before this member does. Outputs are added in the
  // test bodies, before boot() looks for them.
  FakeGraphics graphics{fw};
};

TEST_F(GraphicsRoad, WithoutAGraphicsOutputThereIsNoTable) {
  ASSERT_TRUE(boot());
  EXPECT_EQ(table(), nullptr);
  EXPECT_EQ(record_address(), 0u);
  const std::vector<FakeCall> locate = fw.calls_of("LocateHandle");
  // A single call shows that the road stops after asking for the size and does not go on to fetch
  // handles.
  ASSERT_EQ(locate.size(), 1u);
  EXPECT_EQ(locate[0].a, 0u) << "asked with an empty buffer";
  EXPECT_EQ(locate[0].b, 0u);
  EXPECT_EQ(fw.console_text().find("ERROR"), std::string::npos);
}

TEST_F(GraphicsRoad, ALocateHandleErrorMeansNoTable) {
  graphics.add_output({FakeMode{}}, 0, true);
  // A usable output is present and marked, so only the failing first call can explain the missing
  // table.
  fw.fail("LocateHandle", 1, EFI_INVALID_PARAMETER);
  ASSERT_TRUE(boot());
  EXPECT_EQ(table(), nullptr);
  EXPECT_EQ(record_address(), 0u);
}

TEST_F(GraphicsRoad, TheKernelGetsTheChosenMode) {
  // Mode 1, 800x600, is current, so a record showing 1024x768 proves that auto switched to mode 2
  // and that the record was filled after the switch.
  graphics.add_output({FakeMode{640, 480}, FakeMode{800, 600}, FakeMode{1024, 768}}, 1, true, 0x7F000000);
  fw.set_load_options(u"console=ttyAMA0 video=efifb:auto");
  ASSERT_TRUE(boot());
  FramebufferRecord* record = table();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(+record->screen_width, 1024);
  EXPECT_EQ(+record->screen_height, 768);
  EXPECT_EQ(+record->base_low, 0x7F000000u);
  EXPECT_TRUE(fw.is_pool_buffer(record)) << "handed to the kernel, never freed";
  // Graphics comes before the placement of the kernel.
  const std::vector<std::string> order = fw.sequence({"SetMode", "AllocatePages"});
  // An empty sequence would make front() undefined, hence the assertion that stops the test here.
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.front(), "SetMode");
}

TEST_F(GraphicsRoad, NoUsableOutputDropsTheTableAndBoots) {
  // A mode that offers only block transfers has no linear framebuffer to describe. The record is
  // allocated before this is known, so it has to be given back, and the boot goes on without an
  // error line.
  graphics.add_output({FakeMode{800, 600, PixelBltOnly}}, 0, true);
  ASSERT_TRUE(boot());
  EXPECT_EQ(table(), nullptr);
  ASSERT_NE(record_address(), 0u);
  EXPECT_TRUE(record_freed());
  EXPECT_EQ(fw.console_text().find("ERROR"), std::string::npos);
}

TEST_F(GraphicsRoad, ATableThatCannotBeInstalledSkipsTheModeChoice) {
  graphics.add_output({FakeMode{}, FakeMode{1024, 768}}, 0, true);
  fw.set_load_options(u"video=efifb:mode=1");
  // The hook fails only the install whose GUID starts like the framebuffer table's, so other
  // configuration tables can still be installed and the boot can succeed.
  fw.fault_hook = [](const FakeCall& call) {
    bool framebuffer = call.service == "InstallConfigurationTable" && call.a == framebuffer_table_guid.data1;
    return framebuffer ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  };
  ASSERT_TRUE(boot());
  EXPECT_EQ(table(), nullptr);
  EXPECT_TRUE(record_freed());
  EXPECT_TRUE(fw.calls_of("SetMode").empty());
  // The one call is the size query; the second one, which fetches the handles, belongs to the mode
  // choice that is skipped here.
  EXPECT_EQ(fw.calls_of("LocateHandle").size(), 1u);
}

struct LaterFailure {
  const char* name;
  // Runs after the output is added and just before boot(), so it can override what the fixture's
  // SetUp arranged.
  std::function<void(FakeFirmware&)> arrange;
  std::string message;
  std::vector<std::string> releases;  // the entry's own, last obtained first
};

class GraphicsRoadFailures : public GraphicsRoad, public ::testing::WithParamInterface<LaterFailure> {};

TEST_P(GraphicsRoadFailures, DropTheFilledTable) {
  const LaterFailure& c = GetParam();
  graphics.add_output({FakeMode{}}, 0, true);
  c.arrange(fw);
  ASSERT_FALSE(boot());
  EXPECT_NE(fw.console_text().find("EFI stub: ERROR: " + c.message + "\r\n"), std::string::npos) << fw.console_text();
  EXPECT_EQ(table(), nullptr);
  EXPECT_TRUE(record_freed());
  // Removed from the configuration table before its memory is given back.
  int removed = -1, freed = -1;
  // Each match overwrites the index, so the last one counts, and -1 means not seen. Since removed
  // must be at least 0 and below freed, the two checks also prove that the free took place.
  for (size_t i = 0; i < fw.calls.size(); i++) {
    const FakeCall& call = fw.calls[i];
    // Installing a null table under a GUID is how UEFI removes that entry, so b == 0 tells the
    // removal from the earlier install.
    if (call.service == "InstallConfigurationTable" && call.a == framebuffer_table_guid.data1 && call.b == 0)
      removed = static_cast<int>(i);
    if (call.service == "FreePool" && call.a == record_address()) freed = static_cast<int>(i);
  }
  EXPECT_GE(removed, 0);
  EXPECT_LT(removed, freed);

  // The entry's releases end the road, in their order; the image block has 0 bytes
  // and releases nothing.
  uint64_t command_line = 0;
  // Starts at 1 because the body looks one call back, and stops at the first hit because the
  // graphics step makes HandleProtocol calls of its own later.
  for (size_t i = 1; i < fw.calls.size() && command_line == 0; i++)
    if (fw.calls[i].service == "AllocatePool" && fw.calls[i - 1].service == "HandleProtocol")
      command_line = fw.calls[i].b;  // right after the loaded image
  std::vector<std::string> releases;
  for (const FakeCall& call : fw.calls) {
    if (call.service == "FreePages") releases.push_back(call.b == 0x2000 ? "reserve" : "pages");
    if (call.service == "InstallConfigurationTable" && call.a == framebuffer_table_guid.data1 && call.b == 0)
      releases.push_back("table removed");
    if (call.service == "FreePool")
      releases.push_back(call.a == record_address() ? "table freed" : call.a == command_line ? "command line" : "pool");
  }
  // Without this check a short log would put end() - size before begin() in the next line.
  ASSERT_GE(releases.size(), c.releases.size());
  // Only the tail is compared, since buffers released earlier on the road, such as the handle
  // buffer, are logged as well.
  EXPECT_EQ(std::vector<std::string>(releases.end() - c.releases.size(), releases.end()), c.releases);
}

// The steps fail at increasing depth. Placement fails with nothing of the reserve to return, so
// its list starts with the table, while the two later failures return the reserve first. Clearing
// the map in the placement case also removes the regions that the fixture added, leaving just one
// small region.
INSTANTIATE_TEST_SUITE_P(
    Steps, GraphicsRoadFailures,
    ::testing::Values(
        LaterFailure{"placement",
                     [](FakeFirmware& f) {
                       f.map.clear();
                       f.add_region(EfiConventionalMemory, 0x40000000, 0x1000);
                     },
                     "Failed to relocate kernel", {"table removed", "table freed", "command line"}},
        LaterFailure{"device_tree_files", [](FakeFirmware& f) { f.set_load_options(u"dtb=missing.dtb"); },
                     "Failed to load device tree!", {"reserve", "table removed", "table freed", "command line"}},
        LaterFailure{"hand_off", [](FakeFirmware& f) { f.fail("AllocatePages", 2, EFI_OUT_OF_RESOURCES); },
                     "Failed to update FDT and exit boot services",
                     {"reserve", "table removed", "table freed", "command line"}}),
    [](const ::testing::TestParamInfo<LaterFailure>& info) { return std::string(info.param.name); });

}  // namespace
