// EFI_BOOT_SERVICES: the firmware's services until ExitBootServices succeeds.
#ifndef ORVANE_UEFI_EFI_BOOT_SERVICES_HPP
#define ORVANE_UEFI_EFI_BOOT_SERVICES_HPP

#include "uefi/firmware/efi_types.hpp"

using EfiTpl = EfiUintn;
using EfiEventNotify = void (*)(EfiEvent event, void* context);
struct EfiDevicePathProtocol;

enum EfiInterfaceType : uint32_t {
  EFI_NATIVE_INTERFACE = 0,
};

struct EfiBootServices {
  EfiTableHeader Hdr;

  EfiUnusedService RaiseTPL;
  EfiUnusedService RestoreTPL;

  EfiStatus (*AllocatePages)(EfiAllocateType Type, EfiMemoryType MemoryType, EfiUintn Pages,
                             EfiPhysicalAddress* Memory);
  EfiStatus (*FreePages)(EfiPhysicalAddress Memory, EfiUintn Pages);
  EfiStatus (*GetMemoryMap)(EfiUintn* MemoryMapSize, EfiMemoryDescriptor* MemoryMap,
                            EfiUintn* MapKey, EfiUintn* DescriptorSize, uint32_t* DescriptorVersion);
  EfiStatus (*AllocatePool)(EfiMemoryType PoolType, EfiUintn Size, void** Buffer);
  EfiStatus (*FreePool)(void* Buffer);

  EfiStatus (*CreateEvent)(uint32_t Type, EfiTpl NotifyTpl, EfiEventNotify NotifyFunction,
                           void* NotifyContext, EfiEvent* Event);
  EfiStatus (*SetTimer)(EfiEvent Event, EfiTimerDelay Type, uint64_t TriggerTime);
  EfiStatus (*WaitForEvent)(EfiUintn NumberOfEvents, EfiEvent* Event, EfiUintn* Index);
  EfiUnusedService SignalEvent;
  EfiStatus (*CloseEvent)(EfiEvent Event);
  EfiUnusedService CheckEvent;

  EfiStatus (*InstallProtocolInterface)(EfiHandle* Handle, const EfiGuid* Protocol,
                                        EfiInterfaceType InterfaceType, void* Interface);
  EfiUnusedService ReinstallProtocolInterface;
  EfiStatus (*UninstallProtocolInterface)(EfiHandle Handle, const EfiGuid* Protocol, void* Interface);
  EfiStatus (*HandleProtocol)(EfiHandle Handle, const EfiGuid* Protocol, void** Interface);
  EfiUnusedService Reserved;
  EfiUnusedService RegisterProtocolNotify;
  EfiStatus (*LocateHandle)(EfiLocateSearchType SearchType, const EfiGuid* Protocol,
                            void* SearchKey, EfiUintn* BufferSize, EfiHandle* Buffer);
  EfiStatus (*LocateDevicePath)(const EfiGuid* Protocol, EfiDevicePathProtocol** DevicePath,
                                EfiHandle* Device);
  EfiStatus (*InstallConfigurationTable)(const EfiGuid* Guid, void* Table);

  EfiStatus (*LoadImage)(uint8_t BootPolicy, EfiHandle ParentImageHandle,
                         EfiDevicePathProtocol* DevicePath, void* SourceBuffer, EfiUintn SourceSize,
                         EfiHandle* ImageHandle);
  EfiStatus (*StartImage)(EfiHandle ImageHandle, EfiUintn* ExitDataSize, char16_t** ExitData);
  EfiUnusedService Exit;
  EfiStatus (*UnloadImage)(EfiHandle ImageHandle);
  EfiStatus (*ExitBootServices)(EfiHandle ImageHandle, EfiUintn MapKey);

  EfiUnusedService GetNextMonotonicCount;
  EfiStatus (*Stall)(EfiUintn Microseconds);
  EfiUnusedService SetWatchdogTimer;

  EfiUnusedService ConnectController;
  EfiStatus (*DisconnectController)(EfiHandle ControllerHandle, EfiHandle DriverImageHandle,
                                    EfiHandle ChildHandle);

  EfiUnusedService OpenProtocol;
  EfiUnusedService CloseProtocol;
  EfiUnusedService OpenProtocolInformation;

  EfiUnusedService ProtocolsPerHandle;
  EfiUnusedService LocateHandleBuffer;
  EfiStatus (*LocateProtocol)(const EfiGuid* Protocol, void* Registration, void** Interface);
  EfiUnusedService InstallMultipleProtocolInterfaces;
  EfiUnusedService UninstallMultipleProtocolInterfaces;

  EfiUnusedService CalculateCrc32;
  EfiUnusedService CopyMem;
  EfiUnusedService SetMem;
  EfiUnusedService CreateEventEx;
};

#if defined(__arm__)
static_assert(offsetof(EfiBootServices, AllocatePages) == 32, "EFI_BOOT_SERVICES layout");
static_assert(offsetof(EfiBootServices, GetMemoryMap) == 40, "EFI_BOOT_SERVICES layout");
static_assert(offsetof(EfiBootServices, AllocatePool) == 44, "EFI_BOOT_SERVICES layout");
static_assert(offsetof(EfiBootServices, FreePool) == 48, "EFI_BOOT_SERVICES layout");
static_assert(offsetof(EfiBootServices, CreateEvent) == 52, "EFI_BOOT_SERVICES layout");
static_assert(offsetof(EfiBootServices, CloseEvent) == 68, "EFI_BOOT_SERVICES layout");
static_assert(offsetof(EfiBootServices, InstallProtocolInterface) == 76, "EFI_BOOT_SERVICES layout");
static_assert(offsetof(EfiBootServices, UninstallProtocolInterface) == 84, "EFI_BOOT_SERVICES layout");
static_assert(offsetof(EfiBootServices, HandleProtocol) == 88, "EFI_BOOT_SERVICES layout");
static_assert(offsetof(EfiBootServices, LocateHandle) == 100, "EFI_BOOT_SERVICES layout");
static_assert(offsetof(EfiBootServices, InstallConfigurationTable) == 108, "EFI_BOOT_SERVICES layout");
static_assert(offsetof(EfiBootServices, LoadImage) == 112, "EFI_BOOT_SERVICES layout");
static_assert(offsetof(EfiBootServices, StartImage) == 116, "EFI_BOOT_SERVICES layout");
static_assert(offsetof(EfiBootServices, UnloadImage) == 124, "EFI_BOOT_SERVICES layout");
static_assert(offsetof(EfiBootServices, ExitBootServices) == 128, "EFI_BOOT_SERVICES layout");
static_assert(offsetof(EfiBootServices, Stall) == 136, "EFI_BOOT_SERVICES layout");
static_assert(offsetof(EfiBootServices, DisconnectController) == 148, "EFI_BOOT_SERVICES layout");
static_assert(offsetof(EfiBootServices, LocateProtocol) == 172, "EFI_BOOT_SERVICES layout");
static_assert(sizeof(EfiBootServices) == 200, "EFI_BOOT_SERVICES layout");
#endif

#endif
