// Base types of the firmware interface. The layouts are those of 32-bit ARM UEFI,
// where UINTN and pointers are 32 bits wide; a host build keeps the same field order
// with its own pointer width, so the logic can be tested against a fake firmware.
#ifndef ORVANE_UEFI_EFI_TYPES_HPP
#define ORVANE_UEFI_EFI_TYPES_HPP

#include <stddef.h>
#include <stdint.h>

using EfiUintn = uintptr_t;
using EfiStatus = EfiUintn;
using EfiHandle = void*;
using EfiEvent = void*;
using EfiPhysicalAddress = uint64_t;
using EfiVirtualAddress = uint64_t;
// A slot of a service table that the stub never calls.
using EfiUnusedService = void*;

constexpr EfiStatus EFI_SUCCESS = 0;
constexpr EfiStatus EFI_LOAD_ERROR = 0x80000001;
constexpr EfiStatus EFI_INVALID_PARAMETER = 0x80000002;
constexpr EfiStatus EFI_UNSUPPORTED = 0x80000003;
constexpr EfiStatus EFI_BUFFER_TOO_SMALL = 0x80000005;
constexpr EfiStatus EFI_OUT_OF_RESOURCES = 0x80000009;
constexpr EfiStatus EFI_NOT_FOUND = 0x8000000E;
constexpr EfiStatus EFI_TIMEOUT = 0x80000012;

struct EfiGuid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};

struct EfiTableHeader {
  uint64_t Signature;
  uint32_t Revision;
  uint32_t HeaderSize;
  uint32_t CRC32;
  uint32_t Reserved;
};

enum EfiAllocateType : uint32_t {
  AllocateAnyPages = 0,
  AllocateMaxAddress = 1,
  AllocateAddress = 2,
};

enum EfiMemoryType : uint32_t {
  EfiReservedMemoryType = 0,
  EfiLoaderCode = 1,
  EfiLoaderData = 2,
  EfiBootServicesCode = 3,
  EfiBootServicesData = 4,
  EfiRuntimeServicesCode = 5,
  EfiRuntimeServicesData = 6,
  EfiConventionalMemory = 7,
  EfiACPIReclaimMemory = 9,
};

enum EfiLocateSearchType : uint32_t {
  AllHandles = 0,
  ByRegisterNotify = 1,
  ByProtocol = 2,
};

enum EfiTimerDelay : uint32_t {
  TimerCancel = 0,
  TimerPeriodic = 1,
  TimerRelative = 2,
};

constexpr uint32_t EVT_TIMER = 0x80000000;
constexpr uint64_t EFI_PAGE_SIZE = 4096;
constexpr uint64_t EFI_MEMORY_RUNTIME = 0x8000000000000000ull;

// One entry of the firmware's memory map. Walks over a map always step by the
// descriptor size the firmware reports, which may be larger than this record.
struct EfiMemoryDescriptor {
  uint32_t Type;
  // 64-bit fields are 8-byte aligned on ARM; said here so that a 32-bit x86 host
  // build of the tests has the same 40-byte layout.
  alignas(8) EfiPhysicalAddress PhysicalStart;
  EfiVirtualAddress VirtualStart;
  uint64_t NumberOfPages;
  uint64_t Attribute;
};

#if defined(__arm__)
static_assert(sizeof(EfiUintn) == 4, "UINTN is 32 bits on this processor");
static_assert(sizeof(EfiGuid) == 16 && alignof(EfiGuid) == 4, "EFI_GUID layout");
static_assert(sizeof(EfiTableHeader) == 24, "EFI_TABLE_HEADER layout");
static_assert(offsetof(EfiMemoryDescriptor, PhysicalStart) == 8, "EFI_MEMORY_DESCRIPTOR layout");
static_assert(offsetof(EfiMemoryDescriptor, VirtualStart) == 16, "EFI_MEMORY_DESCRIPTOR layout");
static_assert(offsetof(EfiMemoryDescriptor, NumberOfPages) == 24, "EFI_MEMORY_DESCRIPTOR layout");
static_assert(offsetof(EfiMemoryDescriptor, Attribute) == 32, "EFI_MEMORY_DESCRIPTOR layout");
static_assert(sizeof(EfiMemoryDescriptor) == 40, "EFI_MEMORY_DESCRIPTOR layout");
static_assert(sizeof(EfiAllocateType) == 4 && sizeof(EfiMemoryType) == 4, "enums are 32 bits");
#endif

#endif
