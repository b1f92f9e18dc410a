// The hand-off device tree: built from no source, a source, or a bad source; the
// memory-map properties after one or two final reads; the releases on failure.
#include <string>

#include "fdt_fixture.hpp"
#include "uefi/handoff/handoff_tree.hpp"
#include "uefi_test.hpp"

namespace {

constexpr uint64_t runtime = EFI_MEMORY_RUNTIME;

// Fixture with a small firmware map of two runtime regions around one conventional region. The
// tests below rely on its three entries at 48 bytes each and on the order in which SetUp adds
// them.
class HandoffTree : public UefiTest {
 protected:
  void SetUp() override {
    UefiTest::SetUp();
    // Map order decides the virtual addresses the tests expect. The code region has 3 pages at a
    // 64 KiB offset of 0x1000. The data region covers 512 pages, exactly 2 MiB, and starts on a 2
    // MiB boundary.
    fw.add_region(EfiRuntimeServicesCode, 0x3F5E1000, 3, runtime);
    fw.add_region(EfiConventionalMemory, 0x40000000, 0x10000);
    fw.add_region(EfiRuntimeServicesData, 0x3FE00000, 512, runtime);
  }
  // Runs the whole hand-off and leaves the new tree's address in tree_address. Source 0 means no
  // source tree. Source size 0 with a source is also accepted, and several tests pass it that way.
  EfiStatus rebuild(const char* command_line, EfiUintn source = 0, EfiUintn source_size = 0, uint64_t initrd = 0,
                    uint64_t initrd_size = 0) {
    return rebuild_fdt_and_leave_firmware(fw.image_handle, &tree_address, initrd, initrd_size, command_line, source,
                                          source_size);
  }
  // Valid once the hand-off block exists: after a successful rebuild, or inside a memory-map hook
  // from the second read on.
  const void* tree() const { return reinterpret_cast<const void*>(tree_address); }
  // The hand-off block and the virtual-map buffer are released after a failure.
  void expect_released() {
    // Exactly one FreePages call is allowed, with the block's full 512 pages (2 MiB), so neither a
    // leak nor a double release passes. Zero live pool buffers also covers any memory map read on
    // the way.
    auto frees = fw.calls_of("FreePages");
    ASSERT_EQ(frees.size(), 1u);
    EXPECT_EQ(frees[0].b, 512u);
    EXPECT_EQ(fw.live_pool_buffers(), 0u);
    EXPECT_FALSE(fw.boot_services_ended);
  }

  // A member, not a local of rebuild, so that a memory-map hook can look at the tree while rebuild
  // is still running.
  EfiUintn tree_address = 0;
};

TEST_F(HandoffTree, WithoutASourceIsAnEmptyTreeWithItsChosenNode) {
  ASSERT_EQ(rebuild("console=ttyAMA0 quiet"), EFI_SUCCESS);
  EXPECT_TRUE(fw.boot_services_ended);
  ASSERT_EQ(fdt_check_header(tree()), 0);
  int root = fdt_path_offset(tree(), "/");
  int length;
  // Two cells each for address and size let nodes added later carry 64-bit values. The values are
  // stored big-endian, hence fdt32_to_cpu.
  const fdt32_t* cells = static_cast<const fdt32_t*>(fdt_getprop(tree(), root, "#address-cells", &length));
  ASSERT_NE(cells, nullptr);
  EXPECT_EQ(fdt32_to_cpu(*cells), 2u);
  cells = static_cast<const fdt32_t*>(fdt_getprop(tree(), root, "#size-cells", &length));
  ASSERT_NE(cells, nullptr);
  EXPECT_EQ(fdt32_to_cpu(*cells), 2u);

  // The explicit length 22 keeps the terminating NUL in the expected string: 21 characters and the
  // NUL, which is part of a device tree string property.
  EXPECT_EQ(chosen_bytes(tree(), "bootargs"), std::string("console=ttyAMA0 quiet", 22));
  EXPECT_EQ(chosen_number(tree(), "orvane,uefi-system-table"), reinterpret_cast<uintptr_t>(&fw.system_table));
  // With a RAM disk size of 0 and no source to inherit from, the property is absent and not
  // present with value 0.
  EXPECT_FALSE(chosen_bytes(tree(), "orvane,initrd-start"));
  EXPECT_EQ(fdt_num_mem_rsv(tree()), 0);

  // The map properties describe the final map, which stays allocated for the kernel.
  auto start = chosen_number(tree(), "orvane,uefi-mmap-start");
  // The checks below dereference this optional, so a missing property has to end the test here.
  ASSERT_TRUE(start);
  EXPECT_TRUE(fw.is_pool_buffer(reinterpret_cast<void*>(*start)));
  EXPECT_EQ(chosen_bytes(tree(), "orvane,uefi-mmap-start")->size(), 8u);
  // Three regions of 48 bytes give 144. The stride is the one the firmware reports, so it is
  // stored as its own property beside the size. The start takes 8 bytes and the size 4.
  EXPECT_EQ(chosen_number(tree(), "orvane,uefi-mmap-size"), 3u * 48);
  EXPECT_EQ(chosen_bytes(tree(), "orvane,uefi-mmap-size")->size(), 4u);
  EXPECT_EQ(chosen_number(tree(), "orvane,uefi-mmap-desc-size"), 48u);
  EXPECT_EQ(chosen_number(tree(), "orvane,uefi-mmap-desc-ver"), 1u);
  EXPECT_NE(fw.console_text().find("EFI stub: Exiting boot services...\r\n"), std::string::npos);

  // The final map's runtime regions carry their virtual addresses, handed to the firmware.
  auto* final_map = reinterpret_cast<EfiMemoryDescriptor*>(*start);
  // The physical start 0x3F5E1000 and the virtual 0x20001000 agree in their low 16 bits, so the
  // offset inside a 64 KiB unit survives the remapping.
  EXPECT_EQ(final_map->VirtualStart, 0x20001000u);
  // The conventional region is left out: of three map entries, two carry the runtime attribute.
  // The second starts at 0x20200000, the next 2 MiB boundary after the three pages at 0x20001000.
  ASSERT_EQ(fw.virtual_map_received.size(), 2u);
  EXPECT_EQ(fw.virtual_map_size_received, 2u * 48);
  EXPECT_EQ(fw.virtual_map_received[1].VirtualStart, 0x20200000u);
}

TEST_F(HandoffTree, CarriesTheSourceOverAndSetsChosen) {
  TreeBuffer source = make_source_tree(true, 3);
  // The RAM disk end is exclusive: 0x48000000 + 0x00400000 = 0x48400000. Both bounds are stored as
  // 8 big-endian bytes, which the byte lists below spell out.
  ASSERT_EQ(rebuild("", reinterpret_cast<uintptr_t>(source.data()), source.total_size(), 0x48000000, 0x00400000),
            EFI_SUCCESS);
  int length;
  EXPECT_STREQ(static_cast<const char*>(fdt_getprop(tree(), 0, "model", &length)), "orvane,test-board");
  EXPECT_GE(fdt_path_offset(tree(), "/memory@40000000"), 0);
  // Memory reservation entries are not carried over from a source, unlike its nodes and
  // properties.
  EXPECT_EQ(fdt_num_mem_rsv(tree()), 0);
  // An empty command line keeps the source's bootargs; the RAM-disk pair is replaced.
  EXPECT_EQ(chosen_bytes(tree(), "bootargs"), std::string("from the source", 16));
  EXPECT_EQ(chosen_bytes(tree(), "stdout-path"), std::string("serial0", 8));
  EXPECT_EQ(chosen_bytes(tree(), "orvane,initrd-start"), bytes_of({0, 0, 0, 0, 0x48, 0, 0, 0}));
  EXPECT_EQ(chosen_bytes(tree(), "orvane,initrd-end"), bytes_of({0, 0, 0, 0, 0x48, 0x40, 0, 0}));
  // The source stays where it is.
  EXPECT_EQ(fdt_check_header(source.data()), 0);
}

TEST_F(HandoffTree, KeepsTheSourcesRamDiskWhenNoneWasLoaded) {
  TreeBuffer source = make_source_tree(true);
  // Three absences at once: no command line, no RAM disk, and a source size of 0. The source's own
  // range, 0x44000000 to 0x44100000, has to come through unchanged.
  ASSERT_EQ(rebuild(nullptr, reinterpret_cast<uintptr_t>(source.data()), 0), EFI_SUCCESS);
  EXPECT_EQ(chosen_number(tree(), "orvane,initrd-start"), 0x44000000u);
  EXPECT_EQ(chosen_number(tree(), "orvane,initrd-end"), 0x44100000u);
}

TEST_F(HandoffTree, AddsChosenToASourceWithoutIt) {
  TreeBuffer source = make_source_tree(false);
  // A source size above the header's total is accepted. The bad-source cases show that one byte
  // below it is refused.
  ASSERT_EQ(rebuild("root=/dev/vda", reinterpret_cast<uintptr_t>(source.data()), source.total_size() + 100),
            EFI_SUCCESS);
  EXPECT_EQ(chosen_bytes(tree(), "bootargs"), std::string("root=/dev/vda", 14));
}

TEST_F(HandoffTree, AStaleKeyLeavesThePropertiesOfTheSecondRead) {
  // The first ExitBootServices reports a stale map key, which leads to one more read and a second
  // exit attempt.
  fw.exit_results = {EFI_INVALID_PARAMETER};
  int reads = 0;
  fw.get_memory_map_hook = [&](EfiUintn* size, EfiMemoryDescriptor* buffer, EfiUintn* key, EfiUintn* desc,
                               uint32_t* version) {
    // The region is added before the read is passed on, so the third read already reports it: four
    // entries, 192 bytes. Reads one and two still see three entries.
    if (++reads == 3) fw.add_region(EfiRuntimeServicesData, 0x3FC00000, 16, runtime);  // the retry's read
    return fw.get_memory_map(size, buffer, key, desc, version);
  };
  ASSERT_EQ(rebuild("x"), EFI_SUCCESS);
  EXPECT_EQ(reads, 3);
  EXPECT_EQ(chosen_number(tree(), "orvane,uefi-mmap-size"), 4u * 48);
  ASSERT_EQ(fw.virtual_map_received.size(), 3u);  // exactly the entries of the second read
  // The 2 MiB data region occupies 0x20200000 to 0x20400000, so the new region follows directly. A
  // count that was not restarted for the retry would give 2 + 3 = 5 entries instead of 3.
  EXPECT_EQ(fw.virtual_map_received[2].VirtualStart, 0x20400000u);
}

TEST_F(HandoffTree, NoVirtualMapWanted) {
  // Without a virtual map the runtime regions are described as identity mapped, so the kernel
  // reads the physical address from VirtualStart and the firmware is not told of any move.
  opt_novamap = 1;
  ASSERT_EQ(rebuild("x"), EFI_SUCCESS);
  EXPECT_TRUE(fw.calls_of("SetVirtualAddressMap").empty());
  auto* final_map = reinterpret_cast<EfiMemoryDescriptor*>(*chosen_number(tree(), "orvane,uefi-mmap-start"));
  EXPECT_EQ(final_map->VirtualStart, final_map->PhysicalStart);
}

TEST_F(HandoffTree, AFailingVirtualMapDoesNotFailTheBoot) {
  fw.set_virtual_address_map_result = EFI_UNSUPPORTED;
  ASSERT_EQ(rebuild("x"), EFI_SUCCESS);
  auto* final_map = reinterpret_cast<EfiMemoryDescriptor*>(*chosen_number(tree(), "orvane,uefi-mmap-start"));
  // The first entry is a runtime region that would otherwise carry 0x20001000. It has to go back
  // to 0, because the firmware did not take the new addresses and the kernel must not use them.
  EXPECT_EQ(final_map->VirtualStart, 0u);
}

TEST_F(HandoffTree, AMapWithoutRuntimeRegionsGivesAnEmptyVirtualMap) {
  // Drops the regions from SetUp, so the one entry left has no runtime attribute.
  fw.map.clear();
  fw.add_region(EfiConventionalMemory, 0x40000000, 0x10000);
  ASSERT_EQ(rebuild("x"), EFI_SUCCESS);
  EXPECT_EQ(fw.virtual_map_size_received, 0u);
}

// One damaged source tree. A null message means that the case has no message of its own and just
// the general construction error is checked.
struct BadSource {
  const char* what;
  int damage;  // 0: header magic, 1: one byte short, 2: too large for 2 MiB
  const char* message;
};

class HandoffTreeBadSources : public HandoffTree, public ::testing::WithParamInterface<BadSource> {};

TEST_P(HandoffTreeBadSources, FailTheConstructionAndReleaseTheBlock) {
  const BadSource& c = GetParam();
  TreeBuffer source = make_source_tree(true);
  EfiUintn size = source.total_size();
  // The 3 MiB buffer can hold a tree that the 2 MiB hand-off block cannot. It is a local of the
  // test so that it outlives the rebuild that reads it.
  TreeBuffer large(0x300000);
  EfiUintn address = reinterpret_cast<uintptr_t>(source.data());
  // Each case damages one thing and leaves the rest valid. The first four bytes of a tree are its
  // magic, and a size one below the header's total makes the source look cut off.
  if (c.damage == 0) std::memset(source.data(), 0, 4);
  if (c.damage == 1) size -= 1;
  if (c.damage == 2) {
    fdt_create_empty_tree(large.data(), 0x300000);
    // The blob alone is 0x200000 bytes, the size of the whole hand-off block, so the header and
    // structure no longer fit. The ASSERT makes sure the oversized tree was really built.
    std::vector<char> blob(0x200000, 'z');
    ASSERT_EQ(fdt_setprop(large.data(), 0, "blob", blob.data(), static_cast<int>(blob.size())), 0);
    address = reinterpret_cast<uintptr_t>(large.data());
    size = 0;
  }
  // Different causes end in the same status. The console text is what tells them apart.
  EXPECT_EQ(rebuild("x", address, size), EFI_LOAD_ERROR) << c.what;
  std::string text = fw.console_text();
  if (c.message) {
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
  }
  EXPECT_NE(text.find("ERROR: Unable to construct new device tree.\r\n"), std::string::npos);
  expect_released();
  // The failure has to come before the exit, while the firmware's console and memory services can
  // still be used to report and release.
  EXPECT_TRUE(fw.calls_of("ExitBootServices").empty());
}

INSTANTIATE_TEST_SUITE_P(Sources, HandoffTreeBadSources,
                         ::testing::Values(BadSource{"bad magic", 0, "ERROR: Device Tree header not valid!\r\n"},
                                           BadSource{"truncated", 1, "ERROR: Truncated device tree! foo!\r\n"},
                                           BadSource{"too large", 2, nullptr}),
                         [](const auto& info) { return prose_name(info.param.what); });

TEST_F(HandoffTree, FailuresBeforeTheTreeHoldNothing) {
  // The 1 refuses a single call, so the second rebuild below can allocate pool memory again. The 0
  // given for AllocatePages refuses each call.
  fw.fail("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(rebuild("x"), EFI_OUT_OF_RESOURCES);
  EXPECT_NE(fw.console_text().find("ERROR: Unable to retrieve UEFI memory map.\r\n"), std::string::npos);
  EXPECT_EQ(fw.live_pool_buffers(), 0u);

  fw.fail("AllocatePages", 0, EFI_OUT_OF_RESOURCES);
  // The allocator's status is not passed on here, unlike the failed map read above: out of
  // resources becomes a load error. The virtual-map buffer already exists at this point and has to
  // be released.
  EXPECT_EQ(rebuild("x"), EFI_LOAD_ERROR);
  EXPECT_NE(fw.console_text().find("ERROR: Unable to allocate memory for new device tree.\r\n"), std::string::npos);
  EXPECT_EQ(fw.live_pool_buffers(), 0u);
}

TEST_F(HandoffTree, AFailedExitReleasesTheTreeAndTheVirtualMapBuffer) {
  // Unlike a stale key, this status does not lead to a hand-off on a second attempt. The
  // expectations of expect_released do not fit here, as one pool buffer stays live.
  fw.exit_results = {EFI_UNSUPPORTED};
  EXPECT_EQ(rebuild("x"), EFI_LOAD_ERROR);
  EXPECT_NE(fw.console_text().find("ERROR: Exit boot services failed.\r\n"), std::string::npos);
  auto frees = fw.calls_of("FreePages");
  ASSERT_EQ(frees.size(), 1u);
  EXPECT_EQ(frees[0].b, 512u);
  EXPECT_EQ(fw.live_pool_buffers(), 1u);  // only the final map, kept after an ExitBootServices call
}

// The names and value sizes of the properties of "/chosen", in tree order.
std::vector<std::pair<std::string, int>> chosen_properties(const void* tree) {
  std::vector<std::pair<std::string, int>> out;
  int chosen = fdt_path_offset(tree, "/chosen");
  // Negative offsets are libfdt errors and end the loop. A tree without the node therefore gives
  // an empty list, since the lookup error is itself refused as a node offset.
  for (int p = fdt_first_property_offset(tree, chosen); p >= 0; p = fdt_next_property_offset(tree, p)) {
    const char* name;
    int length;
    fdt_getprop_by_offset(tree, p, &name, &length);
    out.push_back({name, length});
  }
  return out;
}

TEST_F(HandoffTree, SetsTheChosenPropertiesInOrderAndPacksTheTree) {
  // Passing both a command line and a RAM disk makes all eight properties appear. The bootargs
  // length of 3 is "ab" with its NUL.
  ASSERT_EQ(rebuild("ab", 0, 0, 0x48000000, 0x00400000), EFI_SUCCESS);
  // libfdt puts a new property first in its node, so the tree lists them last set first.
  EXPECT_EQ(chosen_properties(tree()), (std::vector<std::pair<std::string, int>>{
                                           {"orvane,uefi-mmap-desc-ver", 4},
                                           {"orvane,uefi-mmap-desc-size", 4},
                                           {"orvane,uefi-mmap-size", 4},
                                           {"orvane,uefi-mmap-start", 8},
                                           {"orvane,uefi-system-table", 8},
                                           {"orvane,initrd-end", 8},
                                           {"orvane,initrd-start", 8},
                                           {"bootargs", 3}}));
  // Packed: the strings block ends the tree, with no free space left in the block.
  EXPECT_EQ(fdt_totalsize(tree()), fdt_off_dt_strings(tree()) + fdt_size_dt_strings(tree()));
  // The block is 2 MiB, but the header's total has to shrink to the contents, here under 4 KiB.
  EXPECT_LT(fdt_totalsize(tree()), 0x1000u);
}

// Before each final read the tree is what the last callback (or the packing) left; the
// callback rewrites the placeholders in place and nothing runs between a final read
// and ExitBootServices.
TEST_F(HandoffTree, TheCallbackRewritesThePlaceholdersInPlace) {
  // What the tree held at the moment of one final read, copied out because the callback overwrites
  // the same bytes afterwards.
  struct Seen {
    std::string map_start;
    std::string map_size;
    uint32_t total_size;
  };
  std::vector<Seen> seen;
  fw.exit_results = {EFI_INVALID_PARAMETER};
  fw.get_memory_map_hook = [&](EfiUintn* size, EfiMemoryDescriptor* buffer, EfiUintn* key, EfiUintn* desc,
                               uint32_t* version) {
    // The fake records a call before it runs the hook, so the count is already 1 during the first
    // read, when tree_address is not set yet.
    if (fw.calls_of("GetMemoryMap").size() >= 2) {  // the hand-off tree exists from the second read on
      seen.push_back({*chosen_bytes(tree(), "orvane,uefi-mmap-start"), *chosen_bytes(tree(), "orvane,uefi-mmap-size"),
                      fdt_totalsize(tree())});
      // Each final read sees one region more than the one before, which makes the sizes
      // distinguishable: 4 entries (192 bytes), then 5 (240 bytes). The new pages lie at 0x7001000
      // and 0x7002000 and do not overlap.
      fw.add_region(EfiBootServicesData, 0x7000000 + seen.size() * 0x1000, 1);
    }
    return fw.get_memory_map(size, buffer, key, desc, version);
  };
  ASSERT_EQ(rebuild("x"), EFI_SUCCESS);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].map_start, std::string(8, '\xFF'));
  EXPECT_EQ(seen[0].map_size, std::string(4, '\xFF'));
  EXPECT_EQ(seen[1].map_size, bytes_of({0, 0, 0, 4 * 48}));  // the first final read's map
  EXPECT_EQ(chosen_number(tree(), "orvane,uefi-mmap-size"), 5u * 48);
  // An unchanged total across both callbacks shows that no property was added or resized.
  EXPECT_EQ(seen[1].total_size, seen[0].total_size);
  EXPECT_EQ(fdt_totalsize(tree()), seen[0].total_size);

  std::vector<std::string> after_reads;
  // Stops one short of the end because each step looks at the call after it.
  for (size_t i = 0; i + 1 < fw.calls.size(); i++)
    if (fw.calls[i].service == "GetMemoryMap") after_reads.push_back(fw.calls[i + 1].service);
  // The first read sizes the virtual-map buffer; the two final reads go straight to the exit.
  ASSERT_EQ(after_reads.size(), 3u);
  // Any allocation or release between the read and the exit could change the map and make the key
  // stale again.
  EXPECT_EQ(after_reads[1], "ExitBootServices");
  EXPECT_EQ(after_reads[2], "ExitBootServices");
}

struct CallbackTree {
  const char* what;
  bool with_chosen;
  int map_size_bytes;  // length of the "orvane,uefi-mmap-size" placeholder
};

class FinalMapCallback : public UefiTest, public ::testing::WithParamInterface<CallbackTree> {};

// A tree without "/chosen", or a placeholder of another length, cannot be rewritten in
// place: the callback fails without touching the firmware.
TEST_P(FinalMapCallback, FailsWhenATreeCannotBeRewrittenInPlace) {
  const CallbackTree& c = GetParam();
  TreeBuffer tree;
  fdt_create_empty_tree(tree.data(), 0x10000);
  if (c.with_chosen) {
    int chosen = fdt_add_subnode(tree.data(), 0, "chosen");
    // Eight bytes serve all placeholders: the 4-byte ones take the first half.
    const std::string ff(8, '\xFF');
    fdt_setprop(tree.data(), chosen, "orvane,uefi-mmap-start", ff.data(), 8);
    // With 8 bytes here the callback's 4-byte value cannot replace the property without moving
    // what follows it in the tree.
    fdt_setprop(tree.data(), chosen, "orvane,uefi-mmap-size", ff.data(), c.map_size_bytes);
    fdt_setprop(tree.data(), chosen, "orvane,uefi-mmap-desc-size", ff.data(), 4);
    fdt_setprop(tree.data(), chosen, "orvane,uefi-mmap-desc-ver", ff.data(), 4);
  }
  uint32_t size_before = tree.total_size();

  // One zeroed descriptor has no runtime attribute, so the virtual map stays empty in all three
  // cases.
  std::vector<uint8_t> map(48, 0), virtual_map(48, 0);
  EfiMemoryDescriptor* map_pointer = reinterpret_cast<EfiMemoryDescriptor*>(map.data());
  EfiUintn map_size = 48, descriptor_size = 48, key = 1, buffer_size = 48;
  uint32_t version = 1;
  MemoryMapRequest request{&map_pointer, &map_size, &descriptor_size, &version, &key, &buffer_size};
  // Starts at -1 so that the 0 expected below proves that the callback wrote the count, in the
  // failing cases too.
  int32_t count = -1;
  ExitCallbackContext context{reinterpret_cast<EfiMemoryDescriptor*>(virtual_map.data()), &count, tree.data(),
                              virtual_map.size()};
  EXPECT_EQ(on_final_memory_map(&request, &context), c.map_size_bytes == 4 && c.with_chosen ? EFI_SUCCESS : EFI_LOAD_ERROR)
      << c.what;
  EXPECT_EQ(tree.total_size(), size_before);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(fw.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(Trees, FinalMapCallback,
                         ::testing::Values(CallbackTree{"placeholders of their lengths", true, 4},
                                           CallbackTree{"no /chosen", false, 4},
                                           CallbackTree{"map size of 8 bytes", true, 8}),
                         [](const auto& info) { return prose_name(info.param.what); });

class FirmwareTree : public UefiTest {};

TEST_F(FirmwareTree, IsTakenOnlyWithAGoodHeader) {
  // The 99 shows whether the size was written. Without a table the lookup is silent, because a
  // firmware without a device tree is normal.
  EfiUintn size = 99;
  EXPECT_EQ(firmware_fdt_lookup(&size), nullptr);
  EXPECT_EQ(size, 99u);
  EXPECT_TRUE(fw.console.empty());

  TreeBuffer good = make_source_tree(true);
  fw.add_config_table(EFI_DTB_TABLE_GUID, good.data());
  // The firmware's tree is returned in place, and its size is read from the tree's header.
  EXPECT_EQ(firmware_fdt_lookup(&size), good.data());
  EXPECT_EQ(size, good.total_size());
}

TEST_F(FirmwareTree, BadOrMisalignedTreesAreIgnored) {
  TreeBuffer bad = make_source_tree(true);
  // Flipping one byte of the magic is enough to have the tree refused, this time with a message
  // and with the size left alone.
  static_cast<uint8_t*>(bad.data())[0] ^= 0xFF;
  fw.add_config_table(EFI_DTB_TABLE_GUID, bad.data());
  EfiUintn size = 99;
  EXPECT_EQ(firmware_fdt_lookup(&size), nullptr);
  EXPECT_EQ(size, 99u);
  EXPECT_NE(fw.console_text().find("ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\r\n"),
            std::string::npos);

  TreeBuffer shifted(0x20000);
  TreeBuffer good = make_source_tree(true);
  // The copied tree is valid, so the address is the sole reason for the refusal. Shift 4 is
  // included because a device tree needs 8-byte alignment, and 4 would pass a check for 32-bit
  // alignment.
  for (size_t shift : {1, 2, 3, 4}) {
    SCOPED_TRACE(shift);
    uint8_t* misaligned = static_cast<uint8_t*>(shifted.data()) + shift;
    std::memcpy(misaligned, good.data(), good.total_size());
    fw.install_config_table(&EFI_DTB_TABLE_GUID, misaligned);
    // Clears the previous round's message, which would otherwise satisfy the check below.
    fw.console.clear();
    EXPECT_EQ(firmware_fdt_lookup(&size), nullptr);
    EXPECT_EQ(size, 99u);
    EXPECT_NE(fw.console_text().find("Invalid header detected"), std::string::npos);
  }
}

}  // namespace
