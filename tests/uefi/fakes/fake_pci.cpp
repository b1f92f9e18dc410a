// The fake PCI functions and the firmware services that reach them.
#include "fake_pci.hpp"

#include <cstring>

namespace {

FakePciBus* bus_now;

FakePciDevice* self_of(EfiPciIoProtocol* protocol) { return reinterpret_cast<FakePciDevice*>(protocol); }

EfiStatus pci_read(EfiPciIoProtocol* protocol, EfiPciIoWidth width, uint32_t offset, EfiUintn count, void* buffer) {
  FakePciDevice* d = self_of(protocol);
  if (width != EfiPciIoWidthUint16 || count != 1) fake->violations.push_back("Pci.Read of another width or count");
  uint16_t value;
  EfiStatus status;
  if (offset == pci_class_word_offset) {
    value = d->class_word;
    status = d->class_read_status;
  } else if (offset == pci_command_offset) {
    value = d->command;
    status = d->command_read_status;
  } else {
    fake->violations.push_back("Pci.Read of an unexpected offset");
    return EFI_UNSUPPORTED;
  }
  if (status == EFI_SUCCESS) std::memcpy(buffer, &value, 2);
  return status;
}

EfiStatus pci_write(EfiPciIoProtocol* protocol, EfiPciIoWidth width, uint32_t offset, EfiUintn count, void* buffer) {
  FakePciDevice* d = self_of(protocol);
  if (width != EfiPciIoWidthUint16 || count != 1 || offset != pci_command_offset)
    fake->violations.push_back("Pci.Write of anything but the command word");
  uint16_t value;
  std::memcpy(&value, buffer, 2);
  d->command_writes.push_back(value);
  bus_now->events.push_back("write " + d->name);
  if (d->write_status == EFI_SUCCESS) d->command = value;
  return d->write_status;
}

EfiStatus get_location(EfiPciIoProtocol* protocol, EfiUintn* segment, EfiUintn* bus, EfiUintn* device,
                       EfiUintn* function) {
  FakePciDevice* d = self_of(protocol);
  if (d->location_status != EFI_SUCCESS) return d->location_status;
  *segment = 0;
  *bus = d->bus;
  *device = 1;
  *function = 0;
  return EFI_SUCCESS;
}

EfiStatus locate_handle(EfiLocateSearchType type, const EfiGuid* protocol, void* key, EfiUintn* size,
                        EfiHandle* buffer) {
  fake->record("LocateHandle", *size);
  if (type != ByProtocol || !(*protocol == EFI_PCI_IO_PROTOCOL_GUID) || key != nullptr)
    fake->violations.push_back("LocateHandle for anything but the PCI I/O protocol");
  if (!bus_now->locate_answers.empty()) {
    EfiStatus status = bus_now->locate_answers.front();
    bus_now->locate_answers.pop_front();
    if (status == EFI_SUCCESS) *size = 0;
    if (status != locate_from_devices) return status;
  }
  if (bus_now->devices.empty()) return EFI_NOT_FOUND;
  EfiUintn needed = bus_now->devices.size() * sizeof(EfiHandle);
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  *size = needed + bus_now->claimed_extra_bytes;
  for (size_t i = 0; i < bus_now->devices.size(); i++) buffer[i] = &bus_now->devices[i];
  return EFI_SUCCESS;
}

EfiStatus disconnect_controller(EfiHandle controller, EfiHandle driver, EfiHandle child) {
  fake->record("DisconnectController");
  FakePciDevice* d = bus_now->device_of(controller);
  if (d == nullptr || driver != nullptr || child != nullptr) {
    fake->violations.push_back("DisconnectController of anything but a whole PCI device");
    return EFI_INVALID_PARAMETER;
  }
  d->disconnects++;
  bus_now->events.push_back("disconnect " + d->name);
  return EFI_SUCCESS;
}

decltype(EfiBootServices::HandleProtocol) real_handle_protocol;

EfiStatus handle_protocol(EfiHandle handle, const EfiGuid* protocol, void** interface) {
  FakePciDevice* d = bus_now->device_of(handle);
  if (d == nullptr) return real_handle_protocol(handle, protocol, interface);
  fake->record("HandleProtocol");
  if (!(*protocol == EFI_PCI_IO_PROTOCOL_GUID)) return EFI_UNSUPPORTED;
  if (d->handle_protocol_status != EFI_SUCCESS) return d->handle_protocol_status;
  *interface = d->null_interface ? nullptr : &d->protocol;
  return EFI_SUCCESS;
}

}  // namespace

FakePciBus::FakePciBus(FakeFirmware& fw) : fw_(fw), real_handle_protocol_(fw.boot.HandleProtocol) {
  bus_now = this;
  real_handle_protocol = real_handle_protocol_;
  fw.boot.LocateHandle = locate_handle;
  fw.boot.HandleProtocol = handle_protocol;
  fw.boot.DisconnectController = disconnect_controller;
}

FakePciBus::~FakePciBus() {
  fw_.boot.HandleProtocol = real_handle_protocol_;
  bus_now = nullptr;
}

FakePciDevice& FakePciBus::add(const std::string& name, EfiUintn bus, uint16_t class_word, uint16_t command) {
  FakePciDevice& d = devices.emplace_back();
  d.name = name;
  d.bus = bus;
  d.class_word = class_word;
  d.command = command;
  d.protocol.Pci.Read = pci_read;
  d.protocol.Pci.Write = pci_write;
  d.protocol.GetLocation = get_location;
  return d;
}

FakePciDevice* FakePciBus::device_of(EfiHandle handle) {
  for (FakePciDevice& d : devices)
    if (handle == &d) return &d;
  return nullptr;
}
