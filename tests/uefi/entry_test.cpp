// The whole firmware road from the PE entry to the join: its order, its messages, and
// every failure with its status and what it releases, last first.
#include <functional>
#include <string>

#include "fdt_fixture.hpp"
#include "road_test.hpp"
#include "uefi/firmware/efi_variables.hpp"
#include "uefi/tables/cpu_state.hpp"

namespace {

constexpr uint64_t runtime = EFI_MEMORY_RUNTIME;

class Road : public RoadTest {
 protected:
  void SetUp() override {
    RoadTest::SetUp();
    system_table_ref = nullptr;
    fw.add_region(EfiRuntimeServicesCode, 0x3F5E1000, 3, runtime);
    fw.add_region(EfiConventionalMemory, 0x40000000, 0x10000);
    fw.add_region(EfiRuntimeServicesData, 0x3FE00000, 512, runtime);
    fw.set_load_options(u"console=ttyAMA0 root=/dev/vda");
  }

  // The road's boot, which must also not return with the fdt guard attached.
  bool boot() {
    const bool joined = RoadTest::boot();
    if (!joined) {
      EXPECT_FALSE(fdt_guard_is_attached()) << "returned with the fdt guard attached";
    }
    return joined;
  }
  const void* tree() const { return join.tree; }
  bool printed(const std::string& text) const { return fw.console_text().find(text) != std::string::npos; }
  // The pool buffer allocated nth (from 1) with the given size.
  uint64_t first_pool_of_size(uint64_t size, int nth = 1) const {
    for (const FakeCall& c : fw.calls_of("AllocatePool"))
      if (c.a == size && --nth == 0) return c.b;
    return 0;
  }
  // Index in the call list of the release of a pool buffer or a page block.
  int release_index(const std::string& service, uint64_t address) const {
    for (size_t i = 0; i < fw.calls.size(); i++)
      if (fw.calls[i].service == service && fw.calls[i].a == address) return static_cast<int>(i);
    return -1;
  }
};

TEST_F(Road, JoinsTheBootRoadWithTheHandOffTree) {
  ASSERT_TRUE(boot());
  EXPECT_EQ(join.destination, 0x40008000u);
  EXPECT_FALSE(join.guard_attached);
  EXPECT_EQ(fdt_guard_attach_calls, 1);
  ASSERT_EQ(fdt_check_header(tree()), 0);
  EXPECT_EQ(join.tree_size, fdt_totalsize(tree()));
  EXPECT_EQ(chosen_bytes(tree(), "bootargs"), std::string("console=ttyAMA0 root=/dev/vda", 30));
  EXPECT_TRUE(fw.boot_services_ended);
  EXPECT_EQ(system_table_ref, &fw.system_table);

  EXPECT_EQ(fw.console_text(),
            "EFI stub: Entering in SVC mode with MMU enabled\r\n"
            "EFI stub: Booting Orvane Kernel...\r\n"
            "EFI stub: Generating empty DTB\r\n"
            "EFI stub: Exiting boot services...\r\n");

  auto* cpu = static_cast<CpuStateRecord*>(fw.config_table(cpu_state_table_guid));
  ASSERT_NE(cpu, nullptr);
  EXPECT_EQ(cpu->entry_cpsr, fake_cpu.cpsr);
  EXPECT_EQ(cpu->exit_cpsr, fake_cpu.cpsr);
  EXPECT_EQ(cpu->exit_sctlr, fake_cpu.sctlr);
  auto* memreserve = static_cast<uint8_t*>(fw.config_table(memreserve_table_guid));
  ASSERT_NE(memreserve, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(memreserve), 16), std::string(16, '\0'));

  // Nothing handed on is released: command line, tree, final map, reserve, tables.
  EXPECT_TRUE(fw.calls_of("FreePages").size() == 2u);  // only the two cut-offs of the placement
  EXPECT_EQ(fw.simulated_pages_allocated(), 0x2000000u);
  EXPECT_NE(first_pool_of_size(30), 0u);
  EXPECT_TRUE(fw.is_pool_buffer(reinterpret_cast<void*>(first_pool_of_size(30))));
  EXPECT_EQ(fw.virtual_map_received.size(), 2u);
}

// The firmware calls of a whole boot, in the order of the road.
TEST_F(Road, WalksTheStepsInOrder) {
  ASSERT_TRUE(boot());
  std::vector<std::string> calls;
  for (const FakeCall& c : fw.calls) {
    std::string name = c.service;
    if (name == "InstallConfigurationTable") name += c.a == cpu_state_table_guid.data1 ? "(cpu state)" : "(memreserve)";
    if (name == "AllocatePool" && c.a == 16) name += "(record)";
    calls.push_back(name);
  }
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "AllocatePool(record)", "InstallConfigurationTable(cpu state)",  // processor state
                       "HandleProtocol",                                                // loaded image
                       "AllocatePool",                                                  // command line
                       "AllocatePool", "FreePool",                                      // the parser's copy
                       "LocateHandle",                                                  // no graphics output
                       "AllocatePool", "GetMemoryMap", "AllocatePages", "FreePool",     // first fit
                       "FreePages", "FreePages",                                        // cut to the reserve
                       "LocateProtocol",                                                // TPM log: no TCG2
                       "GetVariable",                                                   // no secure-boot state
                       "LocateDevicePath",                                              // no RAM disk offered
                       "LocateProtocol",                                                // seed: no RNG
                       "AllocatePool(record)", "InstallConfigurationTable(memreserve)",
                       "AllocatePool", "GetMemoryMap",                                  // room for the virtual map
                       "AllocatePages",                                                 // the hand-off tree
                       "AllocatePool", "GetMemoryMap", "ExitBootServices",              // the final map and the exit
                       "SetVirtualAddressMap"}));
}

TEST_F(Road, ABadSystemTableIsRefusedWithoutAWord) {
  fw.system_table.Hdr.Signature ^= 1;
  EXPECT_FALSE(boot());
  EXPECT_EQ(status, EFI_INVALID_PARAMETER);
  EXPECT_TRUE(fw.calls.empty());
  EXPECT_TRUE(fw.console.empty());
  EXPECT_EQ(fdt_guard_attach_calls, 0);
  EXPECT_EQ(uefi_image_entry(fw.image_handle, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(Road, AProcessorWithoutLpaeEndsTheRoadFirst) {
  fake_cpu.id_mmfr0 = 0x10201103;
  EXPECT_FALSE(boot());
  EXPECT_EQ(status, EFI_UNSUPPORTED);
  EXPECT_TRUE(fw.calls_of("HandleProtocol").empty());
  EXPECT_EQ(fw.config_table(cpu_state_table_guid), nullptr);
  EXPECT_EQ(fw.live_pool_buffers(), 0u);
}

struct RoadFailure {
  const char* what;
  std::function<void(FakeFirmware&)> arrange;
  EfiStatus status;
  std::vector<std::string> messages;  // in order
  bool command_line_released;
  bool reserve_released;
  size_t pool_left;  // records the kernel keeps for good (processor state, memreserve), a final map
};

class RoadFailures : public Road, public ::testing::WithParamInterface<RoadFailure> {};

TEST_P(RoadFailures, ReturnTheStatusAndReleaseLastFirst) {
  const RoadFailure& c = GetParam();
  c.arrange(fw);
  ASSERT_FALSE(boot()) << c.what;
  EXPECT_EQ(status, c.status) << c.what;
  size_t at = 0;
  std::string text = fw.console_text();
  for (const std::string& m : c.messages) {
    size_t found = text.find("EFI stub: ERROR: " + m + "\r\n", at);
    EXPECT_NE(found, std::string::npos) << c.what << ": " << m << "\n" << text;
    if (found != std::string::npos) at = found;
  }
  EXPECT_EQ(fw.live_pool_buffers(), c.pool_left) << c.what;
  EXPECT_EQ(fw.simulated_pages_allocated(), 0u) << c.what;
  uint64_t command_line = first_pool_of_size(30);
  int line_freed = release_index("FreePool", command_line);
  EXPECT_EQ(line_freed >= 0, c.command_line_released) << c.what;
  int reserve_freed = release_index("FreePages", 0x40003000);
  EXPECT_EQ(reserve_freed >= 0, c.reserve_released) << c.what;
  if (c.reserve_released) {
    EXPECT_LT(reserve_freed, line_freed) << "the reserve goes before the command line";
  }
  EXPECT_FALSE(fw.boot_services_ended);
}

EfiStatus fail_pool_numbered(const FakeCall& call, uint64_t size, int nth) {
  static int seen;
  if (call.service == "AllocatePool" && call.a == size && ++seen == nth) {
    seen = 0;
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

INSTANTIATE_TEST_SUITE_P(
    Steps, RoadFailures,
    ::testing::Values(
        RoadFailure{"processor-state record", [](FakeFirmware& f) { f.fail("AllocatePool", 1, EFI_OUT_OF_RESOURCES); },
                    EFI_OUT_OF_RESOURCES, {"allocate_pool() failed"}, false, false, 0},
        RoadFailure{"loaded image", [](FakeFirmware& f) { f.fail("HandleProtocol", 1, EFI_UNSUPPORTED); },
                    EFI_UNSUPPORTED, {"Failed to get loaded image protocol"}, false, false, 1},
        RoadFailure{"command line", [](FakeFirmware& f) { f.fail("AllocatePool", 2, EFI_OUT_OF_RESOURCES); },
                    EFI_OUT_OF_RESOURCES, {"getting command line via LOADED_IMAGE_PROTOCOL"}, false, false, 1},
        RoadFailure{"options", [](FakeFirmware& f) { f.fail("AllocatePool", 3, EFI_OUT_OF_RESOURCES); },
                    EFI_OUT_OF_RESOURCES, {"Failed to parse options"}, true, false, 1},
        RoadFailure{"no room for the kernel",
                    [](FakeFirmware& f) {
                      f.map.clear();
                      f.add_region(EfiConventionalMemory, 0x40000000, 0x1000);
                    },
                    EFI_NOT_FOUND, {"Unable to allocate memory for uncompressed kernel.", "Failed to relocate kernel"},
                    true, false, 1},
        RoadFailure{"kernel too large for the reserve",
                    [](FakeFirmware&) { set_fake_kernel_sizes(0x1F00000, 0x100000); }, EFI_LOAD_ERROR,
                    {"Kernel of 32505856 bytes with 1048576 bytes of zeroed data does not fit the 33533952 bytes of "
                     "the kernel reserve",
                     "Failed to relocate kernel"},
                    true, false, 1},
        RoadFailure{"first map of the hand-off",
                    [](FakeFirmware& f) {
                      // The placement reads the map once; the hand-off's first read fails.
                      f.fail("GetMemoryMap", 2, EFI_OUT_OF_RESOURCES);
                    },
                    EFI_OUT_OF_RESOURCES,
                    {"Unable to retrieve UEFI memory map.", "Failed to update FDT and exit boot services"}, true,
                    true, 2},
        RoadFailure{"hand-off tree block", [](FakeFirmware& f) { f.fail("AllocatePages", 2, EFI_OUT_OF_RESOURCES); },
                    EFI_LOAD_ERROR,
                    {"Unable to allocate memory for new device tree.", "Failed to update FDT and exit boot services"},
                    true, true, 2},
        RoadFailure{"exit from boot services",
                    [](FakeFirmware& f) { f.exit_results = {EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER}; },
                    EFI_LOAD_ERROR, {"Exit boot services failed.", "Failed to update FDT and exit boot services"},
                    true, true, 3},
        RoadFailure{"firmware tree too large to copy",
                    [](FakeFirmware& f) {
                      static TreeBuffer large(0x300000);
                      fdt_create_empty_tree(large.data(), 0x300000);
                      std::vector<char> blob(0x200000, 'z');
                      fdt_setprop(large.data(), 0, "blob", blob.data(), static_cast<int>(blob.size()));
                      f.add_config_table(EFI_DTB_TABLE_GUID, large.data());
                    },
                    EFI_LOAD_ERROR,
                    {"Unable to construct new device tree.", "Failed to update FDT and exit boot services"}, true,
                    true, 2}),
    [](const auto& info) { return prose_name(info.param.what); });

TEST_F(Road, TheOptionsComeAfterTheProcessorLine) {
  fw.set_load_options(u"quiet");
  ASSERT_TRUE(boot());
  EXPECT_EQ(fw.console_text(), "EFI stub: Entering in SVC mode with MMU enabled\r\n");
  EXPECT_EQ(console_level, 4);
}

TEST_F(Road, EmptyLoadOptionsStillBoot) {
  fw.set_load_options(u"");
  ASSERT_TRUE(boot());
  EXPECT_FALSE(chosen_bytes(tree(), "bootargs"));
}

TEST_F(Road, MalformedLoadOptionsStillBootWithWhatCanBeRead) {
  // A lone low surrogate, then an odd byte count that cuts the last unit.
  const uint8_t bytes[] = {'a', 0, 0x00, 0xDC, 'b', 0, 'c'};
  fw.set_load_option_bytes(bytes, sizeof(bytes));
  ASSERT_TRUE(boot());
  EXPECT_EQ(chosen_bytes(tree(), "bootargs"), std::string("a\xEF\xBF\xBD" "b", 6));
}

TEST_F(Road, UsesTheFirmwaresTree) {
  TreeBuffer source = make_source_tree(true, 2);
  fw.add_config_table(EFI_DTB_TABLE_GUID, source.data());
  ASSERT_TRUE(boot());
  EXPECT_TRUE(printed("EFI stub: Using DTB from configuration table\r\n"));
  int length;
  EXPECT_STREQ(static_cast<const char*>(fdt_getprop(tree(), 0, "model", &length)), "orvane,test-board");
  EXPECT_EQ(chosen_bytes(tree(), "bootargs"), std::string("console=ttyAMA0 root=/dev/vda", 30));
  EXPECT_EQ(fdt_num_mem_rsv(tree()), 0);
  EXPECT_TRUE(fw.calls_of("FreePages").size() == 2u);  // the firmware's tree is never released
}

TEST_F(Road, AFirmwareTreeThatFailsTheChecksIsReplaced) {
  TreeBuffer source = make_source_tree(true);
  static_cast<uint8_t*>(source.data())[3] ^= 1;
  fw.add_config_table(EFI_DTB_TABLE_GUID, source.data());
  ASSERT_TRUE(boot());
  EXPECT_TRUE(printed("Invalid header detected on UEFI supplied FDT, ignoring ...\r\n"
                      "EFI stub: Generating empty DTB\r\n"));
  EXPECT_EQ(fdt_path_offset(tree(), "/memory@40000000"), -FDT_ERR_NOTFOUND);
}

TEST_F(Road, DeviceTreeFilesOnTheCommandLineAreIgnoredUnderSecureBoot) {
  fw.inputs.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, {1});
  fw.inputs.set_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, {0});
  fw.inputs.files[u"board.dtb"] = FakeFile{std::vector<uint8_t>(64, 0)};
  fw.set_load_options(u"root=/dev/vda xdtb=board.dtb");
  ASSERT_TRUE(boot());
  EXPECT_TRUE(printed("EFI stub: UEFI Secure Boot is enabled.\r\n"
                      "EFI stub: ERROR: Ignoring DTB from command line.\r\n"
                      "EFI stub: Generating empty DTB\r\n"));
  EXPECT_TRUE(fw.calls_of("OpenVolume").empty());
}

struct VirtualMapCase {
  const char* what;
  const char16_t* options;
  int rt_supported;  // -1: no runtime-properties table
  bool properties_one_to_one;
  bool set_virtual_address_map_called;
};

class RoadVirtualMap : public Road, public ::testing::WithParamInterface<VirtualMapCase> {};

TEST_P(RoadVirtualMap, FollowsTheOptionsAndTheFirmwaresTables) {
  const VirtualMapCase& c = GetParam();
  fw.set_load_options(c.options);
  EfiRtPropertiesTable rt{1, 8, static_cast<uint32_t>(c.rt_supported)};
  if (c.rt_supported >= 0) fw.add_config_table(EFI_RT_PROPERTIES_TABLE_GUID, &rt);
  EfiPropertiesTable properties{0x10000, 16, c.properties_one_to_one ? 1u : 0u};
  fw.add_config_table(EFI_PROPERTIES_TABLE_GUID, &properties);
  ASSERT_TRUE(boot()) << c.what;
  EXPECT_EQ(!fw.calls_of("SetVirtualAddressMap").empty(), c.set_virtual_address_map_called) << c.what;
  if (c.set_virtual_address_map_called) {
    ASSERT_EQ(fw.virtual_map_received.size(), 2u);
    uint64_t expected_va = c.properties_one_to_one ? 0x3F5E1000 : 0x20001000;
    EXPECT_EQ(fw.virtual_map_received[0].VirtualStart, expected_va) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoadVirtualMap,
    ::testing::Values(VirtualMapCase{"default", u"", -1, false, true},
                      VirtualMapCase{"efi=novamap", u"efi=novamap", -1, false, false},
                      VirtualMapCase{"not offered", u"", 0x3F7F, false, false},
                      VirtualMapCase{"not offered, option cannot undo", u"efi=novamap efi=debug", 0x7F, false, false},
                      VirtualMapCase{"offered", u"", 0x80, false, true},
                      VirtualMapCase{"offered beyond 14 bits only", u"", 0x4000, false, false},
                      VirtualMapCase{"one to one", u"", -1, true, true}),
    [](const auto& info) { return prose_name(info.param.what); });

TEST_F(Road, MemoryReservationProblemsDoNotStopTheBoot) {
  fw.fault_hook = [](const FakeCall& call) { return fail_pool_numbered(call, 16, 2); };
  ASSERT_TRUE(boot());
  EXPECT_TRUE(printed("EFI stub: ERROR: Failed to allocate memreserve entry!\r\n"));
  EXPECT_EQ(fw.config_table(memreserve_table_guid), nullptr);
}

TEST_F(Road, AFailedMemreserveInstallationFreesTheRecord) {
  fw.fault_hook = [](const FakeCall& call) {
    bool memreserve = call.service == "InstallConfigurationTable" && call.a == memreserve_table_guid.data1;
    return memreserve ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  };
  ASSERT_TRUE(boot());
  EXPECT_TRUE(printed("EFI stub: ERROR: Failed to install memreserve config table!\r\n"));
  EXPECT_EQ(fw.config_table(memreserve_table_guid), nullptr);
  uint64_t record = first_pool_of_size(16, 2);  // after the processor-state record
  ASSERT_NE(record, 0u);
  EXPECT_GE(release_index("FreePool", record), 0);
}

TEST_F(Road, EntersInHypModeWithTheHypRegister) {
  fake_cpu.cpsr = 0x000001DA;
  fake_cpu.hsctlr = 0x30C51835;
  ASSERT_TRUE(boot());
  auto* cpu = static_cast<CpuStateRecord*>(fw.config_table(cpu_state_table_guid));
  EXPECT_EQ(cpu->entry_sctlr, 0x30C51835u);
  EXPECT_EQ(cpu->exit_sctlr, 0x30C51835u);
  EXPECT_TRUE(printed("Entering in HYP mode with MMU enabled"));
}

}  // namespace
