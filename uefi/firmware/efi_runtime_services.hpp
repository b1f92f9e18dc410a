// EFI_RUNTIME_SERVICES: the firmware's services that outlive the boot services.
#ifndef ORVANE_UEFI_EFI_RUNTIME_SERVICES_HPP
#define ORVANE_UEFI_EFI_RUNTIME_SERVICES_HPP

#include "uefi/firmware/efi_types.hpp"

// Mirrors the firmware's runtime table so that the stub can read variables and hand over a virtual
// address map; the other slots are placeholders that hold the positions of these two calls.
struct EfiRuntimeServices {
  EfiTableHeader Hdr;

  EfiUnusedService GetTime;
  EfiUnusedService SetTime;
  EfiUnusedService GetWakeupTime;
  EfiUnusedService SetWakeupTime;

  // DescriptorSize is the firmware's own step between entries, which may exceed
  // sizeof(EfiMemoryDescriptor).
  EfiStatus (*SetVirtualAddressMap)(EfiUintn MemoryMapSize, EfiUintn DescriptorSize,
                                    uint32_t DescriptorVersion, EfiMemoryDescriptor* VirtualMap);
  EfiUnusedService ConvertPointer;

  // DataSize carries the buffer's capacity in and the variable's size out, also when the buffer
  // was too small.
  EfiStatus (*GetVariable)(const char16_t* VariableName, const EfiGuid* VendorGuid,
                           uint32_t* Attributes, EfiUintn* DataSize, void* Data);
  EfiUnusedService GetNextVariableName;
  EfiUnusedService SetVariable;

  EfiUnusedService GetNextHighMonotonicCount;
  EfiUnusedService ResetSystem;

  EfiUnusedService UpdateCapsule;
  EfiUnusedService QueryCapsuleCapabilities;
  EfiUnusedService QueryVariableInfo;
};

#if defined(__arm__)
static_assert(offsetof(EfiRuntimeServices, SetVirtualAddressMap) == 40, "EFI_RUNTIME_SERVICES layout");
static_assert(offsetof(EfiRuntimeServices, GetVariable) == 48, "EFI_RUNTIME_SERVICES layout");
// A 24-byte header and fourteen 4-byte slots: 24 + 56 = 80.
static_assert(sizeof(EfiRuntimeServices) == 80, "EFI_RUNTIME_SERVICES layout");
#endif

#endif
