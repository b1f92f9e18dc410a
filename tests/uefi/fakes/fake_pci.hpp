// Fake PCI functions behind EFI_PCI_IO_PROTOCOL: the fake firmware's LocateHandle,
// HandleProtocol and DisconnectController answer for them, and each can be told to
// fail one of its steps.
#ifndef ORVANE_TESTS_UEFI_FAKE_PCI_HPP
#define ORVANE_TESTS_UEFI_FAKE_PCI_HPP

#include <deque>
#include <string>
#include <vector>

#include "fake_firmware.hpp"
#include "uefi/firmware/efi_pci_io.hpp"

struct FakePciDevice {
  EfiPciIoProtocol protocol{};  // first, so that the protocol pointer is the fake's
  std::string name;
  EfiUintn bus = 0;
  uint16_t class_word = 0;
  uint16_t command = 0;
  EfiStatus handle_protocol_status = EFI_SUCCESS;
  bool null_interface = false;
  EfiStatus location_status = EFI_SUCCESS;
  EfiStatus class_read_status = EFI_SUCCESS;
  EfiStatus command_read_status = EFI_SUCCESS;
  EfiStatus write_status = EFI_SUCCESS;
  int disconnects = 0;
  std::vector<uint16_t> command_writes;
};

// An entry of locate_answers that lets LocateHandle answer from the devices.
constexpr EfiStatus locate_from_devices = ~EfiStatus(0);

class FakePciBus {
 public:
  explicit FakePciBus(FakeFirmware& fw);
  ~FakePciBus();

  FakePciDevice& add(const std::string& name, EfiUintn bus, uint16_t class_word, uint16_t command);
  FakePciDevice* device_of(EfiHandle handle);

  std::deque<FakePciDevice> devices;  // a deque keeps their addresses, the handles
  // Popped per LocateHandle and answered as they are (success with no handles);
  // answers from the devices when empty or locate_from_devices.
  std::deque<EfiStatus> locate_answers;
  std::vector<std::string> events;       // "disconnect NAME" and "write NAME", in order
  // Added to the size that a filling LocateHandle reports: more than it wrote.
  EfiUintn claimed_extra_bytes = 0;

 private:
  FakeFirmware& fw_;
  decltype(EfiBootServices::HandleProtocol) real_handle_protocol_;
};

#endif
