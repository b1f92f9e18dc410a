// Firmware memory services: reading the map with its headroom, odd answers of
// GetMemoryMap, page blocks below an address, first fit, configuration tables.
#include <cstring>
#include <vector>

#include "uefi/memory/memory.hpp"
#include "uefi_test.hpp"

namespace {

// Holds a request together with the variables its pointers refer to, so a test can read the
// results of a fetch straight from the fixture.
class Memory : public UefiTest {
 protected:
  // Regions of 16 pages cover 0x10000 bytes each, so they lie end to end from 0x1000000 without
  // overlapping.
  void fill_map(size_t descriptors) {
    for (size_t i = 0; i < descriptors; i++) fw.add_region(EfiBootServicesData, 0x1000000 + i * 0x10000, 16);
  }
  // Fills in all six pointers of the request. Tests that leave some out call fetch_memory_map
  // themselves.
  EfiStatus fetch() {
    request.memory_map = &map;
    request.memory_map_size = &map_size;
    request.descriptor_size = &descriptor_size;
    request.descriptor_version = &version;
    request.map_key = &key;
    request.buffer_size = &buffer_size;
    return fetch_memory_map(&request);
  }
  // The sizes requested from AllocatePool in call order, which shows how often the map buffer had
  // to be replaced.
  std::vector<uint64_t> pool_sizes() const {
    std::vector<uint64_t> sizes;
    for (const FakeCall& c : fw.calls_of("AllocatePool")) sizes.push_back(c.a);
    return sizes;
  }

  // Zeroed so that a pointer a test does not set is null and not garbage.
  MemoryMapRequest request{};
  EfiMemoryDescriptor* map = nullptr;
  EfiUintn map_size = 0, descriptor_size = 0, key = 0, buffer_size = 0;
  uint32_t version = 0;
};

struct HeadroomCase {
  EfiUintn descriptor_size;
  size_t descriptors;
  // The expected AllocatePool requests in order. A second entry means that the first buffer was
  // too small or left too little room.
  std::vector<uint64_t> pool_sizes;
};

class MapHeadroom : public Memory, public ::testing::WithParamInterface<HeadroomCase> {};

TEST_P(MapHeadroom, KeepsRoomForEightMoreDescriptors) {
  const HeadroomCase& c = GetParam();
  // The stride is the firmware's choice and may exceed the record size, so sizes have to be
  // computed from the reported value and not from the structure.
  fw.descriptor_size = c.descriptor_size;
  fill_map(c.descriptors);
  ASSERT_EQ(fetch(), EFI_SUCCESS);
  EXPECT_EQ(pool_sizes(), c.pool_sizes);
  EXPECT_EQ(map_size, c.descriptors * c.descriptor_size);
  EXPECT_EQ(buffer_size, c.pool_sizes.back());
  // Spare room matters because allocating memory can itself add entries to the map. A buffer that
  // fits exactly could be too small at the next read.
  EXPECT_GE((buffer_size - map_size) / descriptor_size, 8u);
  EXPECT_EQ(descriptor_size, c.descriptor_size);
  EXPECT_EQ(key, fw.map_key);
  EXPECT_EQ(version, 1u);
  // When a larger buffer was needed, the first one has to be gone by now.
  EXPECT_EQ(fw.live_pool_buffers(), 1u);
  EXPECT_TRUE(fw.is_pool_buffer(map));
  // An empty map is still a success with a buffer, but it has no first descriptor to look at.
  if (c.descriptors != 0) {
    EXPECT_EQ(map[0].PhysicalStart, 0x1000000u);
  }
}

// The first buffer is 1280 bytes. With stride 40, 24 entries take 960 and leave 320, exactly eight
// more, so it is kept. 25 entries take 1000 and leave room for seven, so the next buffer is 1000 +
// 320 = 1320. With stride 48, 20 entries also take 960, but eight more need 384, hence 1344.
INSTANTIATE_TEST_SUITE_P(
    Sizes, MapHeadroom,
    ::testing::Values(HeadroomCase{40, 24, {1280}}, HeadroomCase{40, 25, {1280, 1320}},
                      HeadroomCase{40, 32, {1280, 1600}}, HeadroomCase{40, 33, {1280, 1640}},
                      HeadroomCase{48, 20, {1280, 1344}}, HeadroomCase{48, 100, {1280, 5184}},
                      HeadroomCase{40, 0, {1280}}),
    [](const auto& info) {
      return "stride_" + std::to_string(info.param.descriptor_size) + "_count_" +
             std::to_string(info.param.descriptors);
    });

// The version and key pointers stay null from the fixture's initialiser, and the read has to skip
// them.
TEST_F(Memory, VersionAndKeyMayBeLeftOut) {
  fill_map(3);
  request.memory_map = &map;
  request.memory_map_size = &map_size;
  request.descriptor_size = &descriptor_size;
  request.buffer_size = &buffer_size;
  EXPECT_EQ(fetch_memory_map(&request), EFI_SUCCESS);
}

TEST_F(Memory, FailingReadsHoldNothing) {
  fw.get_memory_map_hook = [](EfiUintn*, EfiMemoryDescriptor*, EfiUintn*, EfiUintn*, uint32_t*) {
    // The hook writes none of its outputs, so the code has to act on the status before it uses the
    // sizes.
    return EFI_INVALID_PARAMETER;  // leaves the descriptor size at 0
  };
  EXPECT_EQ(fetch(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(fw.live_pool_buffers(), 0u);

  fw.get_memory_map_hook = nullptr;
  fw.fail("AllocatePool", 0, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(fetch(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(fw.live_pool_buffers(), 0u);
}

struct OddAnswer {
  const char* what;
  EfiUintn size;  // reported map size
  EfiUintn descriptor_size;
};

class MapOddAnswers : public Memory, public ::testing::WithParamInterface<OddAnswer> {};

// A success whose sizes cannot be walked inside the buffer is refused, not used.
TEST_P(MapOddAnswers, AreRefusedWithNothingHeld) {
  // Copied by value, so the hook that captures it does not depend on the parameter object.
  const OddAnswer a = GetParam();
  fw.get_memory_map_hook = [a](EfiUintn* size, EfiMemoryDescriptor*, EfiUintn* key, EfiUintn* desc, uint32_t*) {
    *size = a.size;
    *desc = a.descriptor_size;
    *key = 1;
    return EFI_SUCCESS;
  };
  // The firmware's own status was success, so the refusal needs a status of its own.
  EXPECT_EQ(fetch(), EFI_LOAD_ERROR) << a.what;
  EXPECT_EQ(fw.live_pool_buffers(), 0u);
}

// Each answer would break a walk over the map: stride 0 never advances, stride 8 makes records
// overlap, stride 44 puts the second record's 64-bit fields at a misaligned address, and 0x10000
// bytes run past a 1280-byte buffer.
INSTANTIATE_TEST_SUITE_P(Answers, MapOddAnswers,
                         ::testing::Values(OddAnswer{"descriptor size 0", 0, 0}, OddAnswer{"stride below a record", 80, 8},
                                           OddAnswer{"stride not 8-aligned", 44, 44},
                                           OddAnswer{"map larger than the buffer", 0x10000, 40}),
                         [](const auto& info) { return prose_name(info.param.what); });

TEST_F(Memory, AFirmwareThatNeverSettlesEndsTheReading) {
  fw.get_memory_map_hook = [](EfiUintn* size, EfiMemoryDescriptor*, EfiUintn*, EfiUintn* desc, uint32_t*) {
    *size += 40;  // always a little more than offered
    *desc = 40;
    return EFI_BUFFER_TOO_SMALL;
  };
  EXPECT_EQ(fetch(), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(fw.live_pool_buffers(), 0u);
  // The number of reads has to be bounded, since this firmware asks for more each time and would
  // keep an open loop running forever.
  EXPECT_LE(fw.calls_of("GetMemoryMap").size(), 16u);

  // A size that would overflow 32 bits once grown.
  fw.calls.clear();
  fw.get_memory_map_hook = [](EfiUintn* size, EfiMemoryDescriptor*, EfiUintn*, EfiUintn* desc, uint32_t*) {
    *size = 0xFFFFFFF0;
    *desc = 48;
    return EFI_BUFFER_TOO_SMALL;
  };
  // Eight more descriptors of 48 bytes would give 0xFFFFFFF0 + 0x180 = 0x100000170, which in 32
  // bits is just 0x170. Growth has to stop before such a tiny buffer is allocated, hence the
  // single read.
  EXPECT_EQ(fetch(), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(fw.calls_of("GetMemoryMap").size(), 1u);
  EXPECT_EQ(fw.live_pool_buffers(), 0u);
}

// Checks the recorded limit and page count, not the placement: the fake grants 2 MiB below 0x1000
// as well. Byte counts round up to pages, so 4097 becomes 2. The limit becomes the last byte of
// the last page that lies fully inside it.
TEST_F(Memory, PagesBelowAnAddress) {
  EfiUintn address = 0x77;
  ASSERT_EQ(alloc_pages_below(1, &address, 0xFFFFFFFF), EFI_SUCCESS);
  EXPECT_NE(address, 0x77u);
  free_page_block(1, address);

  ASSERT_EQ(alloc_pages_below(0x200000, &address, 0x1000), EFI_SUCCESS);
  free_page_block(0x200000, address);
  ASSERT_EQ(alloc_pages_below(4097, &address, 0x1FFF), EFI_SUCCESS);
  free_page_block(4097, address);
  auto calls = fw.calls_of("AllocatePages");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].a, 0xFFFFFFFFu);  // anywhere below 4 GiB
  EXPECT_EQ(calls[0].b, 1u);
  EXPECT_EQ(calls[1].a, 0xFFFu);  // the first byte of a page excludes it
  EXPECT_EQ(calls[1].b, 512u);
  EXPECT_EQ(calls[2].a, 0x1FFFu);  // the last byte of a page includes it
  EXPECT_EQ(calls[2].b, 2u);
  auto frees = fw.calls_of("FreePages");
  ASSERT_EQ(frees.size(), 3u);
  EXPECT_EQ(frees[1].b, 512u);

  fw.fail("AllocatePages", 0, EFI_OUT_OF_RESOURCES);
  address = 0x55;
  // A refused allocation passes on its status and does not touch the address.
  EXPECT_EQ(alloc_pages_below(4096, &address, 0xFFFFFFFF), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(address, 0x55u);

  fw.calls.clear();
  // A zero size makes no firmware call, so callers may release a block they never obtained.
  free_page_block(0, 0x40000000);
  EXPECT_TRUE(fw.calls.empty());
}

TEST_F(Memory, ConfigurationTablesByGuid) {
  int first, second, other;
  EXPECT_EQ(find_config_table(EFI_DTB_TABLE_GUID), nullptr);
  fw.add_config_table(EFI_PROPERTIES_TABLE_GUID, &other);
  fw.add_config_table(EFI_DTB_TABLE_GUID, &first);
  // Two tables share one GUID here, and the earlier entry wins.
  fw.add_config_table(EFI_DTB_TABLE_GUID, &second);
  EXPECT_EQ(find_config_table(EFI_DTB_TABLE_GUID), &first);
  EfiGuid near = EFI_DTB_TABLE_GUID;
  // Changes the lowest bit of the last byte, so a comparison that stops before the end of the GUID
  // would wrongly match.
  near.data4[7] ^= 1;
  EXPECT_EQ(find_config_table(near), nullptr);
}

class FirstFit : public Memory {
 protected:
  EfiStatus fit(EfiUintn bytes, EfiUintn alignment, EfiUintn lowest) {
    // Set before each call, so a failed fit can be told from one that wrote an address.
    address = 0xBAD;
    return alloc_pages_first_fit(bytes, alignment, &address, lowest);
  }
  EfiUintn address = 0;
};

TEST_F(FirstFit, TakesTheFirstFittingRegionInMapOrder) {
  fw.add_region(EfiBootServicesData, 0x10000000, 0x10000);
  fw.add_region(EfiConventionalMemory, 0x60000000, 0x1000);  // 16 MiB, later in memory but first in the map
  fw.add_region(EfiConventionalMemory, 0x40000000, 0x1000);
  // The order of the map counts, not the address: 0x40000000 would fit too but comes later. The
  // large region at the front is skipped because of its type.
  ASSERT_EQ(fit(0x100000, 0x1000, 0), EFI_SUCCESS);
  EXPECT_EQ(address, 0x60000000u);
  EXPECT_EQ(fw.live_pool_buffers(), 0u);  // the map is released
}

TEST_F(FirstFit, HonoursAlignmentLowestAndSize) {
  fw.add_region(EfiConventionalMemory, 0x40001000, 0x200);    // 2 MiB, not 2 MiB aligned
  fw.add_region(EfiConventionalMemory, 0x50001000, 0x10000);  // 256 MiB
  // The first region is as large as the request, but its first 2 MiB boundary is 0x40200000 and it
  // ends at 0x40201000, which leaves one page. In the second region 0x50001000 rounds up to
  // 0x50200000.
  ASSERT_EQ(fit(0x200000, 0x200000, 0), EFI_SUCCESS);
  EXPECT_EQ(address, 0x50200000u);

  // A region that holds the size only when the lowest value is ignored is skipped.
  fw.map.clear();
  fw.add_region(EfiConventionalMemory, 0x40000000, 0x100);
  fw.add_region(EfiConventionalMemory, 0x48000000, 0x1000);
  // Starting at 0x40080000, the first region has 0x80000 bytes left before its end at 0x40100000,
  // half of what is asked.
  ASSERT_EQ(fit(0x100000, 0x1000, 0x40080000), EFI_SUCCESS);
  EXPECT_EQ(address, 0x48000000u);

  // An alignment below a page is a page; sizes round up to pages.
  fw.map.clear();
  fw.add_region(EfiConventionalMemory, 0x30000000, 2);
  // Both roundings are needed for this to fit: 4097 bytes are two pages, exactly the region's
  // size, and the alignment of 16 is raised to 4096.
  ASSERT_EQ(fit(4097, 16, 0), EFI_SUCCESS);
  EXPECT_EQ(address, 0x30000000u);
  EXPECT_EQ(fw.calls_of("AllocatePages").back().b, 2u);
}

TEST_F(FirstFit, SkipsRegionsWhosePagesTheFirmwareRefuses) {
  fw.add_region(EfiConventionalMemory, 0x40000000, 0x1000);
  fw.add_region(EfiConventionalMemory, 0x50000000, 0x1000);
  // A region marked as free in the map can still be refused, so one refusal moves the search on to
  // the next region.
  fw.fail("AllocatePages", 1, EFI_NOT_FOUND);
  ASSERT_EQ(fit(0x100000, 0x1000, 0), EFI_SUCCESS);
  EXPECT_EQ(address, 0x50000000u);

  fw.fail("AllocatePages", 0, EFI_OUT_OF_RESOURCES);
  // Once all candidates are refused, the result is "not found" and not the status of the last
  // refusal.
  EXPECT_EQ(fit(0x100000, 0x1000, 0), EFI_NOT_FOUND);
  EXPECT_EQ(address, 0xBADu);
  EXPECT_EQ(fw.live_pool_buffers(), 0u);
}

TEST_F(FirstFit, UsesOnlyMemoryBelowFourGiB) {
  fw.add_region(EfiConventionalMemory, 0x100000000ull, 0x100000);       // above 4 GiB
  fw.add_region(EfiConventionalMemory, 0xFFF00000, 0x1000);             // 1 MiB below, 15 MiB above
  fw.add_region(EfiConventionalMemory, 0x80000000, ~0ull / 4096 - 1);   // an absurd page count
  // The second region starts 1 MiB below 4 GiB, too little for 2 MiB. The third region's byte
  // length added to its start exceeds 64 bits, so a plain end address would wrap below the start
  // and the region would be lost.
  ASSERT_EQ(fit(0x200000, 0x1000, 0), EFI_SUCCESS);
  EXPECT_EQ(address, 0x80000000u);
  // 1 MiB from 0xFFF00000 ends exactly at 4 GiB, which is still allowed.
  ASSERT_EQ(fit(0x100000, 0x1000, 0), EFI_SUCCESS);
  EXPECT_EQ(address, 0xFFF00000u);
  EXPECT_EQ(fit(0x80000000, 0x1000, 0x80000000), EFI_NOT_FOUND);
}

TEST_F(FirstFit, SkipsOtherTypesAndTooFewPages) {
  fw.add_region(EfiLoaderData, 0x40000000, 0x10000);
  // 0xFF pages are one short of the 256 that 1 MiB needs.
  fw.add_region(EfiConventionalMemory, 0x50000000, 0xFF);
  EXPECT_EQ(fit(0x100000, 0x1000, 0), EFI_NOT_FOUND);
  // A failed map read is reported with its own status, which keeps it apart from a search that
  // found no room.
  fw.fail("GetMemoryMap", 0, EFI_UNSUPPORTED);
  EXPECT_EQ(fit(0x100000, 0x1000, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(fw.live_pool_buffers(), 0u);
}

TEST_F(Memory, RelocatedImageCopies) {
  EfiUintn image = 0;
  // Refused in turn: no image pointer, an empty image, an empty allocation, and an allocation
  // smaller than the image.
  EXPECT_EQ(relocate_image_copy(nullptr, 1, 1, 0, 0, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(relocate_image_copy(&image, 0, 1, 0, 0, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(relocate_image_copy(&image, 1, 0, 0, 0, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(relocate_image_copy(&image, 2, 1, 0, 0, 0), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(fw.calls.empty());

  std::vector<uint8_t> source(100, 0x3C), target(8192, 0);
  // Lets the fake hand out this real buffer as the preferred address, so the copy has memory it
  // can write to.
  fw.allow_real_address(target.data(), target.size());
  image = reinterpret_cast<uintptr_t>(source.data());
  ASSERT_EQ(relocate_image_copy(&image, 100, 8192, reinterpret_cast<uintptr_t>(target.data()), 0x1000, 0),
            EFI_SUCCESS);
  EXPECT_EQ(image, reinterpret_cast<uintptr_t>(target.data()));
  // The allocation covers 8192 bytes but the copy stops after the image's 100.
  EXPECT_EQ(target[99], 0x3C);
  EXPECT_EQ(target[100], 0);
  fw.free_pages(reinterpret_cast<uintptr_t>(target.data()), 2);

  // The preferred place taken and no first fit either.
  image = reinterpret_cast<uintptr_t>(source.data());
  // The map has no regions, so the fallback search finds nothing either. The image address has to
  // keep pointing at the source, which is still the one usable copy.
  EXPECT_EQ(relocate_image_copy(&image, 100, 8192, 0x40000000, 0x1000, 0), EFI_NOT_FOUND);
  EXPECT_EQ(image, reinterpret_cast<uintptr_t>(source.data()));
  EXPECT_NE(fw.console_text().find("ERROR: Failed to allocate usable memory for kernel."), std::string::npos);
}

}  // namespace
