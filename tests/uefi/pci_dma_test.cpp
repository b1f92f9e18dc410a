// The early PCI DMA shut-off: which devices lose their drivers, which bridges lose bus
// mastering, in which order, and how each failure is reported or passed over.
#include <string>
#include <vector>

#include "fakes/fake_pci.hpp"
#include "uefi/handoff/exit.hpp"
#include "uefi/handoff/pci_dma.hpp"
#include "uefi_test.hpp"

namespace {

// Builds a fake PCI bus device by device, runs quiesce_pci_dma on it and checks the recorded
// disconnects, command writes, console text and pool use. The walk has two passes over one handle
// buffer: the first disconnects drivers on buses other than 0, apart from two display classes, and
// the second clears bus mastering on bridges, bus 0 included. Faults are injected at single steps
// to show where a pass skips a handle and where the whole run gives up. The last test reaches the
// same code through leave_boot_services, gated by opt_disable_early_pci_dma.
constexpr EfiStatus EFI_DEVICE_ERROR = 0x80000007;
// The upper byte is the PCI base class and the lower one the subclass, so 0x0302 shares its base
// class with the display classes that keep their driver.
constexpr uint16_t network = 0x0200;
constexpr uint16_t storage = 0x0100;
constexpr uint16_t display_3d = 0x0302;

const char* const locate_message = "EFI stub: ERROR: Failed to locate PCI I/O handles'\r\n";

class PciDma : public UefiTest {
 protected:
  // Names come in the order the devices were added, not in the order of the calls; pci.events
  // holds that.
  std::vector<std::string> disconnected() const {
    std::vector<std::string> out;
    for (const FakePciDevice& d : pci.devices)
      if (d.disconnects != 0) out.push_back(d.name);
    return out;
  }

  FakePciBus pci{fw};
};

TEST_F(PciDma, DisconnectsDevicesBehindBridgesThenStopsEveryBridge) {
  pci.add("root-bridge", 0, pci_class_bridge_pci, 0x0007);
  pci.add("root-nic", 0, network, 0x0007);
  pci.add("vga", 1, pci_class_display_vga, 0x0007);
  pci.add("nic", 1, network, 0x0007);
  pci.add("display", 1, pci_class_display_other, 0x0007);  // may hold the framebuffer too
  pci.add("gpu", 1, display_3d, 0x0006);  // only 0x0300 and 0x0380 keep their driver
  pci.add("bridge", 1, pci_class_bridge_pci, 0x0007);
  pci.add("idle-bridge", 2, pci_class_bridge_pci, 0x0003);
  pci.add("disk", 2, storage, 0x0005);

  quiesce_pci_dma();
  EXPECT_EQ(disconnected(), (std::vector<std::string>{"nic", "gpu", "bridge", "idle-bridge", "disk"}));
  EXPECT_EQ(pci.events, (std::vector<std::string>{"disconnect nic", "disconnect gpu", "disconnect bridge",
                                                  "disconnect idle-bridge", "disconnect disk", "write root-bridge",
                                                  "write bridge"}))
      << "every driver is disconnected before the first bridge stops";
  // Bit 0x0004 of the command word is bus mastering: 0x0007 becomes 0x0003, and the I/O and memory
  // bits stay set.
  EXPECT_EQ(pci.devices[0].command, 0x0003) << "a bridge on bus 0 loses bus mastering too";
  EXPECT_EQ(pci.devices[6].command, 0x0003);
  EXPECT_TRUE(pci.devices[7].command_writes.empty()) << "bus mastering already off: not written";
  EXPECT_TRUE(pci.devices[1].command_writes.empty()) << "only bridges are written";
  EXPECT_EQ(pci.devices[1].command, 0x0007);

  auto pools = fw.calls_of("AllocatePool");
  ASSERT_EQ(pools.size(), 1u);
  EXPECT_EQ(pools[0].a, 9 * sizeof(EfiHandle));
  EXPECT_EQ(fw.live_pool_buffers(), 0u) << "the handle buffer is released";
  EXPECT_TRUE(fw.console.empty());
}

TEST_F(PciDma, NoPciHandlesIsNoNews) {
  quiesce_pci_dma();  // EFI_NOT_FOUND
  // A size query normally fails with a too-small status; success without a buffer means there is
  // nothing to fetch, so the run ends after one query.
  pci.locate_answers = {EFI_SUCCESS};
  quiesce_pci_dma();
  EXPECT_EQ(fw.calls_of("LocateHandle").size(), 2u);
  EXPECT_TRUE(fw.calls_of("AllocatePool").empty());
  EXPECT_TRUE(fw.console.empty());
}

TEST_F(PciDma, TheHandleQueriesAndThePoolReportTheirFailure) {
  pci.add("nic", 1, network, 0x0007);

  pci.locate_answers = {EFI_DEVICE_ERROR};
  quiesce_pci_dma();
  EXPECT_EQ(fw.console_text(), locate_message);
  EXPECT_TRUE(fw.calls_of("AllocatePool").empty());

  fw.console.clear();
  fw.fail("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  quiesce_pci_dma();
  EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Failed to allocate memory for 'pci_handle'\r\n");

  fw.console.clear();
  // The first query gives a real size so that the second one is reached. By then the buffer
  // exists, so this failure path has to free it.
  pci.locate_answers = {locate_from_devices, EFI_DEVICE_ERROR};
  quiesce_pci_dma();
  EXPECT_EQ(fw.console_text(), locate_message);
  EXPECT_EQ(fw.calls_of("FreePool").size(), 1u);
  EXPECT_EQ(fw.live_pool_buffers(), 0u);

  EXPECT_EQ(pci.devices[0].disconnects, 0);
}

// The two flags are separate because a fault may affect only one pass: a bridge whose location
// cannot be read keeps its driver but still loses bus mastering.
struct HandleFaultCase {
  const char* name;
  void (*fault)(FakePciDevice&);
  bool disconnected;
  bool written;
};

class HandleFault : public PciDma, public testing::WithParamInterface<HandleFaultCase> {};

TEST_P(HandleFault, PassesTheHandleOverSilently) {
  pci.add("before", 1, pci_class_bridge_pci, 0x0007);
  // This reference is used after another add, so the fake's container must not move its devices
  // when it grows.
  FakePciDevice& d = pci.add("faulty", 1, pci_class_bridge_pci, 0x0007);
  pci.add("after", 1, pci_class_bridge_pci, 0x0007);
  GetParam().fault(d);
  quiesce_pci_dma();
  EXPECT_EQ(d.disconnects, GetParam().disconnected ? 1 : 0);
  EXPECT_EQ(d.command_writes.size(), GetParam().written ? 1u : 0u);
  EXPECT_EQ(pci.devices[0].disconnects + pci.devices[2].disconnects, 2);
  EXPECT_EQ(pci.devices[0].command, 0x0003);
  EXPECT_EQ(pci.devices[2].command, 0x0003);
  EXPECT_TRUE(fw.console.empty());
  EXPECT_EQ(fw.live_pool_buffers(), 0u);
}

// ClassUnreadable stops both passes, since each picks its devices by class. CommandUnreadable
// shows up only in the second pass, when the driver is already disconnected, and without the old
// value there is nothing to write back.
const HandleFaultCase handle_fault_cases[] = {
    {"NoPciIo", [](FakePciDevice& d) { d.handle_protocol_status = EFI_UNSUPPORTED; }, false, false},
    // A null interface is tested only before the bridge's command word is touched.
    {"NoLocation", [](FakePciDevice& d) { d.location_status = EFI_DEVICE_ERROR; }, false, true},
    {"OnBusZero", [](FakePciDevice& d) { d.bus = 0; }, false, true},
    {"ClassUnreadable", [](FakePciDevice& d) { d.class_read_status = EFI_DEVICE_ERROR; }, false, false},
    {"CommandUnreadable", [](FakePciDevice& d) { d.command_read_status = EFI_DEVICE_ERROR; }, true, false},
};

INSTANTIATE_TEST_SUITE_P(PciDma, HandleFault, testing::ValuesIn(handle_fault_cases),
                         [](const testing::TestParamInfo<HandleFaultCase>& info) { return info.param.name; });

TEST_F(PciDma, ANullInterfaceIsPassedOverInBothPasses) {
  // Behind a bridge, so the first pass would ask it for its location.
  FakePciDevice& d = pci.add("bridge", 1, pci_class_bridge_pci, 0x0007);
  // The protocol call still reports success, so its status alone does not show that there is an
  // interface to use.
  d.null_interface = true;
  quiesce_pci_dma();
  EXPECT_EQ(d.disconnects, 0);
  EXPECT_TRUE(d.command_writes.empty());
  EXPECT_TRUE(fw.console.empty());
}

// A second LocateHandle that claims more bytes than the buffer holds: both passes walk
// only the handles that fit (each walked handle is asked for its PCI I/O once a pass).
TEST_F(PciDma, NeverWalksMoreHandlesThanTheBufferHolds) {
  pci.add("bridge", 0, pci_class_bridge_pci, 0x0007);
  pci.add("nic", 1, network, 0x0007);
  pci.claimed_extra_bytes = 2 * sizeof(EfiHandle);
  quiesce_pci_dma();
  // Two handles in two passes give 4; walking the two extra handles claimed would give 8.
  EXPECT_EQ(fw.calls_of("HandleProtocol").size(), 4u);
  EXPECT_EQ(disconnected(), std::vector<std::string>{"nic"});
  EXPECT_EQ(pci.devices[0].command, 0x0003);
  EXPECT_EQ(fw.live_pool_buffers(), 0u);
  EXPECT_TRUE(fw.console.empty());
}

TEST_F(PciDma, AFailedWriteIsReportedAndTheOtherBridgesAreStillStopped) {
  FakePciDevice& stuck = pci.add("stuck", 0, pci_class_bridge_pci, 0x0007);
  stuck.write_status = EFI_DEVICE_ERROR;
  pci.add("next", 1, pci_class_bridge_pci, 0x0004);
  quiesce_pci_dma();
  // The attempted value is recorded although the write fails. The run then goes on, and 0x0004 on
  // the next bridge becomes 0.
  EXPECT_EQ(stuck.command_writes, std::vector<uint16_t>{0x0003});
  EXPECT_EQ(pci.devices[1].command, 0x0000);
  EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Failed to disable PCI busmastering\r\n");
}

EfiStatus accept_map(const MemoryMapRequest*, void*) { return EFI_SUCCESS; }

TEST_F(PciDma, TheExitShutsOffDmaBeforeItsFinalMapOnlyWhenAsked) {
  pci.add("bridge", 0, pci_class_bridge_pci, 0x0007);
  fw.add_region(EfiConventionalMemory, 0x40000000, 0x100);
  EfiMemoryDescriptor* map = nullptr;
  EfiUintn map_size = 0, descriptor_size = 0, map_key = 0, buffer_size = 0;
  uint32_t version = 0;
  const MemoryMapRequest request = {&map, &map_size, &descriptor_size, &version, &map_key, &buffer_size};

  ASSERT_EQ(leave_boot_services(fw.image_handle, &request, nullptr, accept_map), EFI_SUCCESS);
  EXPECT_TRUE(fw.calls_of("LocateHandle").empty());
  EXPECT_EQ(pci.devices[0].command, 0x0007);

  // The same fake firmware leaves boot services twice, so the ended state and the call log are
  // reset; the sequence below then covers the second exit alone.
  fw.boot_services_ended = false;
  fw.calls.clear();
  opt_disable_early_pci_dma = 1;
  ASSERT_EQ(leave_boot_services(fw.image_handle, &request, nullptr, accept_map), EFI_SUCCESS);
  EXPECT_EQ(pci.devices[0].command, 0x0003);
  const std::vector<std::string> order = fw.sequence({"LocateHandle", "FreePool", "GetMemoryMap", "ExitBootServices"});
  ASSERT_GE(order.size(), 4u);
  EXPECT_EQ(order[0], "LocateHandle");
  EXPECT_EQ(order[1], "LocateHandle");
  // Freeing pool memory can change the memory map and make an earlier map key stale, and
  // ExitBootServices refuses a stale key.
  EXPECT_EQ(order[2], "FreePool") << "the handle buffer goes before the map is read";
  EXPECT_EQ(order[3], "GetMemoryMap");
  EXPECT_EQ(order.back(), "ExitBootServices");
}

}  // namespace
