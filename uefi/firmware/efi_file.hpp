// The simple file system protocol, the file protocol and EFI_FILE_INFO: how the stub
// reads files from the volume it was loaded from.
#ifndef ORVANE_UEFI_EFI_FILE_HPP
#define ORVANE_UEFI_EFI_FILE_HPP

#include "uefi/firmware/efi_types.hpp"

// Gives the stub typed access to a volume and its files through tables of firmware function
// pointers. The first GUID finds the volume interface on a handle, OpenVolume yields the root
// directory as a file object, and Open on that object yields further ones. GetInfo with the second
// GUID fills an EfiFileInfo, whose FileSize tells how large a buffer Read needs. Opened objects,
// the root included, are given back through Close.
constexpr EfiGuid EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID = {
    0x964E5B22, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

constexpr EfiGuid EFI_FILE_INFO_ID = {
    0x09576E92, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

constexpr uint64_t EFI_FILE_MODE_READ = 0x1;

struct EfiFileProtocol {
  uint64_t Revision;
  EfiStatus (*Open)(EfiFileProtocol* This, EfiFileProtocol** NewHandle, const char16_t* FileName,
                    uint64_t OpenMode, uint64_t Attributes);
  EfiStatus (*Close)(EfiFileProtocol* This);
  EfiUnusedService Delete;
  // BufferSize goes both ways: the buffer's capacity in, the bytes actually read out, so a short
  // read shows only there.
  EfiStatus (*Read)(EfiFileProtocol* This, EfiUintn* BufferSize, void* Buffer);
  EfiUnusedService Write;
  EfiUnusedService GetPosition;
  EfiUnusedService SetPosition;
  EfiStatus (*GetInfo)(EfiFileProtocol* This, const EfiGuid* InformationType, EfiUintn* BufferSize,
                       void* Buffer);
  EfiUnusedService SetInfo;
  EfiUnusedService Flush;
};

struct EfiSimpleFileSystemProtocol {
  uint64_t Revision;
  EfiStatus (*OpenVolume)(EfiSimpleFileSystemProtocol* This, EfiFileProtocol** Root);
};

struct EfiTime {
  uint16_t Year;
  uint8_t Month;
  uint8_t Day;
  uint8_t Hour;
  uint8_t Minute;
  uint8_t Second;
  uint8_t Pad1;
  uint32_t Nanosecond;
  int16_t TimeZone;
  uint8_t Daylight;
  uint8_t Pad2;
};

// The fixed part of EFI_FILE_INFO; the file's name follows it as UTF-16 text.
struct EfiFileInfo {
  // Counts the whole record with its trailing name, so it is not the length of the file.
  uint64_t Size;
  uint64_t FileSize;
  uint64_t PhysicalSize;
  EfiTime CreateTime;
  EfiTime LastAccessTime;
  EfiTime ModificationTime;
  uint64_t Attribute;
};

static_assert(sizeof(EfiTime) == 16, "EFI_TIME layout");
#if defined(__arm__)
static_assert(offsetof(EfiFileProtocol, Open) == 8, "EFI_FILE_PROTOCOL layout");
static_assert(offsetof(EfiFileProtocol, Close) == 12, "EFI_FILE_PROTOCOL layout");
static_assert(offsetof(EfiFileProtocol, Read) == 20, "EFI_FILE_PROTOCOL layout");
static_assert(offsetof(EfiFileProtocol, GetInfo) == 36, "EFI_FILE_PROTOCOL layout");
// 8 bytes of Revision and ten 4-byte slots make 48; an unused slot must keep its place, or the
// ones after it would shift.
static_assert(sizeof(EfiFileProtocol) == 48, "EFI_FILE_PROTOCOL layout (revision 1)");
static_assert(offsetof(EfiSimpleFileSystemProtocol, OpenVolume) == 8, "EFI_SIMPLE_FILE_SYSTEM_PROTOCOL layout");
static_assert(offsetof(EfiFileInfo, FileSize) == 8, "EFI_FILE_INFO layout");
static_assert(offsetof(EfiFileInfo, Attribute) == 72, "EFI_FILE_INFO layout");
static_assert(sizeof(EfiFileInfo) == 80, "EFI_FILE_INFO layout: the name starts at byte 80");
#endif

#endif
