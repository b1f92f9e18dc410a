// Leaving the boot services: the final map, the callback and the one retry on a stale
// key; the runtime virtual map and its installation.
#include <cstring>
#include <vector>

#include "uefi/handoff/exit.hpp"
#include "uefi/memory/memory.hpp"
#include "uefi_test.hpp"

namespace {

constexpr uint64_t runtime = EFI_MEMORY_RUNTIME;
constexpr EfiStatus EFI_DEVICE_ERROR = 0x80000007;

// A map buffer laid out at the firmware's stride.
struct MapBuffer {
  MapBuffer(EfiUintn stride, const std::vector<EfiMemoryDescriptor>& descriptors)
      : stride(stride), bytes(stride * descriptors.size()) {
    for (size_t i = 0; i < descriptors.size(); i++) std::memcpy(&bytes[i * stride], &descriptors[i], sizeof(EfiMemoryDescriptor));
  }
  EfiMemoryDescriptor* at(size_t i) { return reinterpret_cast<EfiMemoryDescriptor*>(&bytes[i * stride]); }
  EfiMemoryDescriptor* data() { return at(0); }
  EfiUintn size() const { return bytes.size(); }
  EfiUintn stride;
  std::vector<uint8_t> bytes;
};

EfiMemoryDescriptor descriptor(uint32_t type, uint64_t start, uint64_t pages, uint64_t attribute, uint64_t va = 0) {
  EfiMemoryDescriptor d{};
  d.Type = type;
  d.PhysicalStart = start;
  d.VirtualStart = va;
  d.NumberOfPages = pages;
  d.Attribute = attribute;
  return d;
}

class VirtualMap : public UefiTest {
 protected:
  EfiStatus build(MapBuffer& map, MapBuffer& out) {
    return build_virtual_map(map.data(), map.size(), map.stride, out.data(), out.size(), &count);
  }
  int32_t count = -1;
};

TEST_F(VirtualMap, PacksRuntimeRegionsAboveTheBase) {
  MapBuffer map(48, {descriptor(EfiRuntimeServicesCode, 0x3F5E1000, 3, runtime | 0xF),
                     descriptor(EfiConventionalMemory, 0x40000000, 100, 0xF, 0x1234),
                     descriptor(EfiRuntimeServicesData, 0x3FE00000, 512, runtime),
                     descriptor(EfiRuntimeServicesData, 0x3FC00000, 16, runtime),
                     descriptor(EfiRuntimeServicesData, 0x3FA00000, 16, runtime)});
  MapBuffer out(48, std::vector<EfiMemoryDescriptor>(5));
  ASSERT_EQ(build(map, out), EFI_SUCCESS);
  EXPECT_EQ(map.at(0)->VirtualStart, 0x20001000u);
  EXPECT_EQ(map.at(2)->VirtualStart, 0x20200000u);
  EXPECT_EQ(map.at(3)->VirtualStart, 0x20400000u);
  // 2 MiB-aligned but smaller than 2 MiB: 64 KiB alignment after 0x20410000.
  EXPECT_EQ(map.at(4)->VirtualStart, 0x20410000u);
  EXPECT_EQ(map.at(1)->VirtualStart, 0x1234u);  // not a runtime region: as the firmware said
  ASSERT_EQ(count, 4);
  EXPECT_EQ(out.at(0)->PhysicalStart, 0x3F5E1000u);
  EXPECT_EQ(out.at(0)->VirtualStart, 0x20001000u);
  EXPECT_EQ(out.at(3)->VirtualStart, 0x20410000u);

  // Every run starts again from the base.
  ASSERT_EQ(build(map, out), EFI_SUCCESS);
  EXPECT_EQ(map.at(0)->VirtualStart, 0x20001000u);
  EXPECT_EQ(count, 4);
}

TEST_F(VirtualMap, NoVirtualMapOrOneToOne) {
  MapBuffer map(40, {descriptor(EfiRuntimeServicesCode, 0x3F5E1000, 3, runtime, 0x99)});
  MapBuffer out(40, std::vector<EfiMemoryDescriptor>(1));
  opt_novamap = 1;
  ASSERT_EQ(build(map, out), EFI_SUCCESS);
  EXPECT_EQ(map.at(0)->VirtualStart, 0x3F5E1000u);
  EXPECT_EQ(count, 0);

  opt_novamap = 0;
  runtime_map_one_to_one = 1;
  ASSERT_EQ(build(map, out), EFI_SUCCESS);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(out.at(0)->VirtualStart, 0x3F5E1000u);
}

TEST_F(VirtualMap, NeverWritesPastItsOutputOrReadsPastTheMap) {
  MapBuffer map(48, {descriptor(EfiRuntimeServicesCode, 0x3F000000, 1, runtime),
                     descriptor(EfiRuntimeServicesCode, 0x3F100000, 1, runtime)});
  MapBuffer out(48, std::vector<EfiMemoryDescriptor>(1));
  EXPECT_EQ(build(map, out), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 1);

  // A map size that ends inside a descriptor: only whole descriptors are walked.
  MapBuffer big(48, std::vector<EfiMemoryDescriptor>(2));
  EXPECT_EQ(build_virtual_map(map.data(), 48 + 47, 48, big.data(), big.size(), &count), EFI_SUCCESS);
  EXPECT_EQ(count, 1);
}

TEST_F(VirtualMap, FailedInstallationClearsTheVirtualAddresses) {
  MapBuffer map(48, {descriptor(EfiRuntimeServicesCode, 0x3F000000, 1, runtime, 0x20000000),
                     descriptor(EfiConventionalMemory, 0x40000000, 1, 0, 0x5)});
  MapBuffer vmap(48, {descriptor(EfiRuntimeServicesCode, 0x3F000000, 1, runtime, 0x20000000)});
  fw.set_virtual_address_map_result = EFI_UNSUPPORTED;
  install_virtual_map(map.data(), map.size(), 48, 1, vmap.data(), 1);
  EXPECT_EQ(fw.virtual_map_size_received, 48u);
  EXPECT_EQ(map.at(0)->VirtualStart, 0u);
  EXPECT_EQ(map.at(1)->VirtualStart, 0x5u);
  EXPECT_TRUE(fw.console.empty());

  fw.calls.clear();
  opt_novamap = 1;
  install_virtual_map(map.data(), map.size(), 48, 1, vmap.data(), 0);
  EXPECT_TRUE(fw.calls_of("SetVirtualAddressMap").empty());
}

// What the exit's callback saw, and what it should answer.
struct CallbackProbe {
  std::vector<EfiUintn> keys_seen;
  std::vector<EfiUintn> map_sizes_seen;
  std::vector<EfiStatus> answers;  // popped per call; success when empty
  int grow_map_on_call = 0;       // simulates a firmware event changing the map
};

EfiStatus probe_callback(const MemoryMapRequest* request, void* context) {
  auto* probe = static_cast<CallbackProbe*>(context);
  probe->keys_seen.push_back(*request->map_key);
  probe->map_sizes_seen.push_back(*request->memory_map_size);
  if (static_cast<int>(probe->keys_seen.size()) == probe->grow_map_on_call) {
    fake->add_region(EfiBootServicesData, 0x7000000, 1);
    fake->map_key++;
  }
  if (probe->answers.empty()) return EFI_SUCCESS;
  EfiStatus s = probe->answers.front();
  probe->answers.erase(probe->answers.begin());
  return s;
}

class Leave : public UefiTest {
 protected:
  void SetUp() override {
    UefiTest::SetUp();
    for (int i = 0; i < 10; i++) fw.add_region(EfiConventionalMemory, 0x40000000 + i * 0x100000, 0x100);
    request.memory_map = &map;
    request.memory_map_size = &map_size;
    request.descriptor_size = &descriptor_size;
    request.descriptor_version = &version;
    request.map_key = &key;
    request.buffer_size = &buffer_size;
  }
  EfiStatus leave() { return leave_boot_services(fw.image_handle, &request, &probe, probe_callback); }

  CallbackProbe probe;
  MemoryMapRequest request{};
  EfiMemoryDescriptor* map = nullptr;
  EfiUintn map_size = 0, descriptor_size = 0, key = 0, buffer_size = 0;
  uint32_t version = 0;
};

TEST_F(Leave, EndsTheBootServicesWithTheKeyTheCallbackSaw) {
  ASSERT_EQ(leave(), EFI_SUCCESS);
  EXPECT_TRUE(fw.boot_services_ended);
  ASSERT_EQ(probe.keys_seen.size(), 1u);
  EXPECT_EQ(fw.calls_of("ExitBootServices")[0].a, probe.keys_seen[0]);
  EXPECT_TRUE(fw.is_pool_buffer(map));  // the final map stays for the kernel
}

TEST_F(Leave, AStaleKeyIsReadAgainOnceIntoTheSameBuffer) {
  probe.grow_map_on_call = 1;
  ASSERT_EQ(leave(), EFI_SUCCESS);
  ASSERT_EQ(probe.keys_seen.size(), 2u);
  EXPECT_NE(probe.keys_seen[0], probe.keys_seen[1]);
  EXPECT_EQ(probe.map_sizes_seen[1], probe.map_sizes_seen[0] + 48);  // the callback saw the second read
  auto reads = fw.calls_of("GetMemoryMap");
  EXPECT_EQ(reads.back().a, buffer_size);  // offered the whole buffer
  EXPECT_EQ(fw.sequence({"AllocatePool", "GetMemoryMap", "ExitBootServices", "FreePool"}),
            (std::vector<std::string>{"AllocatePool", "GetMemoryMap", "ExitBootServices", "GetMemoryMap",
                                      "ExitBootServices"}));
  EXPECT_TRUE(fw.boot_services_ended);
}

struct LeaveFailure {
  const char* what;
  std::vector<EfiStatus> exit_results;
  std::vector<EfiStatus> callback_answers;
  bool retry_read_fails;
  EfiStatus expected;
  bool map_released;
};

class LeaveFailures : public Leave, public ::testing::WithParamInterface<LeaveFailure> {};

TEST_P(LeaveFailures, ReturnTheStatusAndReleaseOnlyBeforeTheFirstExit) {
  const LeaveFailure& c = GetParam();
  fw.exit_results.assign(c.exit_results.begin(), c.exit_results.end());
  probe.answers = c.callback_answers;
  if (c.retry_read_fails) fw.fail("GetMemoryMap", 2, EFI_DEVICE_ERROR);
  EXPECT_EQ(leave(), c.expected) << c.what;
  EXPECT_FALSE(fw.boot_services_ended);
  EXPECT_EQ(fw.live_pool_buffers(), c.map_released ? 0u : 1u) << c.what;
  EXPECT_LE(fw.calls_of("ExitBootServices").size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LeaveFailures,
    ::testing::Values(
        LeaveFailure{"first callback fails", {}, {EFI_LOAD_ERROR}, false, EFI_LOAD_ERROR, true},
        LeaveFailure{"exit fails otherwise", {EFI_UNSUPPORTED}, {}, false, EFI_UNSUPPORTED, false},
        LeaveFailure{"stale key twice", {EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER}, {}, false,
                     EFI_INVALID_PARAMETER, false},
        LeaveFailure{"second read fails", {EFI_INVALID_PARAMETER}, {}, true, EFI_DEVICE_ERROR, false},
        LeaveFailure{"second callback fails", {EFI_INVALID_PARAMETER}, {EFI_SUCCESS, EFI_LOAD_ERROR}, false,
                     EFI_LOAD_ERROR, false},
        LeaveFailure{"second exit fails", {EFI_INVALID_PARAMETER, EFI_UNSUPPORTED}, {}, false, EFI_UNSUPPORTED,
                     false}),
    [](const auto& info) { return prose_name(info.param.what); });

TEST_F(Leave, AFailedFirstReadHoldsNothing) {
  fw.fail("AllocatePool", 0, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(leave(), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(probe.keys_seen.empty());
  EXPECT_TRUE(fw.calls_of("ExitBootServices").empty());
}

TEST_F(Leave, AnUnusableSecondReadIsNotWalked) {
  fw.exit_results = {EFI_INVALID_PARAMETER};
  int reads = 0;
  fw.get_memory_map_hook = [&](EfiUintn* size, EfiMemoryDescriptor* buffer, EfiUintn* k, EfiUintn* desc, uint32_t* v) {
    if (++reads == 1) return fw.get_memory_map(size, buffer, k, desc, v);
    *size = *size + 4096;  // claims more than the buffer holds
    return EFI_SUCCESS;
  };
  EXPECT_EQ(leave(), EFI_LOAD_ERROR);
  EXPECT_EQ(probe.keys_seen.size(), 1u);
}

}  // namespace
