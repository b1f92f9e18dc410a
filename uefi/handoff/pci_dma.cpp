// The early PCI DMA shut-off: devices behind bridges lose their drivers, so that they
// stop their DMA, and the bridges stop forwarding bus-master requests.
#include "uefi/handoff/pci_dma.hpp"

#include "uefi/console.hpp"
#include "uefi/firmware/efi_pci_io.hpp"

namespace {

EfiPciIoProtocol* pci_io_of(EfiHandle handle) {
  void* interface = nullptr;
  if (boot_services()->HandleProtocol(handle, &EFI_PCI_IO_PROTOCOL_GUID, &interface) != EFI_SUCCESS) return nullptr;
  return static_cast<EfiPciIoProtocol*>(interface);
}

bool read_config_word(EfiPciIoProtocol* pci, uint32_t offset, uint16_t* value) {
  return pci->Pci.Read(pci, EfiPciIoWidthUint16, offset, 1, value) == EFI_SUCCESS;
}

// VGA-compatible and other display controllers keep their driver: a disconnected
// device no longer decodes its memory BARs, so a framebuffer described for the kernel
// would be dead. Only these two classes: XGA (0x0301) and 3D (0x0302) controllers are
// disconnected. The DMA of those kept is cut at the bridge all the same.
bool is_vga_or_other_display(uint16_t class_word) {
  return class_word == pci_class_display_vga || class_word == pci_class_display_other;
}

void disconnect_if_behind_bridge(EfiHandle handle) {
  EfiPciIoProtocol* pci = pci_io_of(handle);
  if (pci == nullptr) return;
  EfiUintn segment, bus, device, function;
  if (pci->GetLocation(pci, &segment, &bus, &device, &function) != EFI_SUCCESS || bus == 0) return;
  uint16_t class_word;
  if (!read_config_word(pci, pci_class_word_offset, &class_word) || is_vga_or_other_display(class_word)) return;
  boot_services()->DisconnectController(handle, nullptr, nullptr);
}

void stop_bridge_bus_mastering(EfiHandle handle) {
  EfiPciIoProtocol* pci = pci_io_of(handle);
  if (pci == nullptr) return;
  uint16_t class_word, command;
  if (!read_config_word(pci, pci_class_word_offset, &class_word) || class_word != pci_class_bridge_pci) return;
  if (!read_config_word(pci, pci_command_offset, &command) || !(command & pci_command_bus_master)) return;
  command &= static_cast<uint16_t>(~pci_command_bus_master);
  if (pci->Pci.Write(pci, EfiPciIoWidthUint16, pci_command_offset, 1, &command) != EFI_SUCCESS)
    console_printf(CONSOLE_ERROR "Failed to disable PCI busmastering\n");
}

}  // namespace

void quiesce_pci_dma() {
  EfiBootServices* bs = boot_services();
  EfiUintn buffer_bytes = 0;
  EfiStatus status = bs->LocateHandle(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &buffer_bytes, nullptr);
  if (status == EFI_SUCCESS || status == EFI_NOT_FOUND) return;
  if (status != EFI_BUFFER_TOO_SMALL) {
    console_printf(CONSOLE_ERROR "Failed to locate PCI I/O handles'\n");
    return;
  }

  void* memory;
  if (bs->AllocatePool(EfiLoaderData, buffer_bytes, &memory) != EFI_SUCCESS) {
    console_printf(CONSOLE_ERROR "Failed to allocate memory for 'pci_handle'\n");
    return;
  }
  EfiHandle* handles = static_cast<EfiHandle*>(memory);
  const EfiUintn allocated_bytes = buffer_bytes;
  if (bs->LocateHandle(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &buffer_bytes, handles) != EFI_SUCCESS) {
    console_printf(CONSOLE_ERROR "Failed to locate PCI I/O handles'\n");
    bs->FreePool(handles);
    return;
  }

  // No more handles than the buffer holds, whatever the second answer claims.
  const EfiUintn walked_bytes = buffer_bytes < allocated_bytes ? buffer_bytes : allocated_bytes;
  const EfiUintn count = walked_bytes / sizeof(EfiHandle);
  // Drivers first, so that no device behind a bridge is left mid-transfer when its
  // bridge stops forwarding.
  for (EfiUintn i = 0; i < count; i++) disconnect_if_behind_bridge(handles[i]);
  for (EfiUintn i = 0; i < count; i++) stop_bridge_bus_mastering(handles[i]);
  bs->FreePool(handles);
}
