// EFI_GRAPHICS_OUTPUT_PROTOCOL with its mode records, and the marker the firmware puts
// on the handle of its console output.
#ifndef ORVANE_UEFI_EFI_GRAPHICS_HPP
#define ORVANE_UEFI_EFI_GRAPHICS_HPP

#include "uefi/firmware/efi_types.hpp"

constexpr EfiGuid EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID = {
    0x9042A9DE, 0x23DC, 0x4A38, {0x96, 0xFB, 0x7A, 0xDE, 0xD0, 0x80, 0x51, 0x6A}};

// Carried by the handle of the console's output device; its interface is not used.
constexpr EfiGuid console_out_marker_guid = {
    0xD3B36F2C, 0xD551, 0x11D4, {0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

// EFI_GRAPHICS_PIXEL_FORMAT, read as a plain 32-bit number: the firmware may hand out
// any value, and the stub's tests treat it as signed.
constexpr uint32_t PixelRedGreenBlueReserved8BitPerColor = 0;
constexpr uint32_t PixelBlueGreenRedReserved8BitPerColor = 1;
constexpr uint32_t PixelBitMask = 2;
constexpr uint32_t PixelBltOnly = 3;

struct EfiPixelBitmask {
  uint32_t RedMask;
  uint32_t GreenMask;
  uint32_t BlueMask;
  uint32_t ReservedMask;
};

struct EfiGraphicsOutputModeInformation {
  uint32_t Version;
  uint32_t HorizontalResolution;
  uint32_t VerticalResolution;
  uint32_t PixelFormat;
  EfiPixelBitmask PixelInformation;
  uint32_t PixelsPerScanLine;
};

struct EfiGraphicsOutputProtocolMode {
  uint32_t MaxMode;
  uint32_t Mode;
  EfiGraphicsOutputModeInformation* Info;
  EfiUintn SizeOfInfo;
  alignas(8) EfiPhysicalAddress FrameBufferBase;  // as on ARM, also in a 32-bit x86 test build
  EfiUintn FrameBufferSize;
};

struct EfiGraphicsOutputProtocol {
  EfiStatus (*QueryMode)(EfiGraphicsOutputProtocol* This, uint32_t ModeNumber, EfiUintn* SizeOfInfo,
                         EfiGraphicsOutputModeInformation** Info);
  EfiStatus (*SetMode)(EfiGraphicsOutputProtocol* This, uint32_t ModeNumber);
  EfiUnusedService Blt;
  EfiGraphicsOutputProtocolMode* Mode;
};

static_assert(sizeof(EfiGraphicsOutputModeInformation) == 36, "EFI_GRAPHICS_OUTPUT_MODE_INFORMATION layout");
static_assert(offsetof(EfiGraphicsOutputModeInformation, PixelFormat) == 12, "EFI_GRAPHICS_OUTPUT_MODE_INFORMATION layout");
static_assert(offsetof(EfiGraphicsOutputModeInformation, PixelInformation) == 16, "EFI_GRAPHICS_OUTPUT_MODE_INFORMATION layout");
static_assert(offsetof(EfiGraphicsOutputModeInformation, PixelsPerScanLine) == 32, "EFI_GRAPHICS_OUTPUT_MODE_INFORMATION layout");
#if defined(__arm__)
static_assert(offsetof(EfiGraphicsOutputProtocolMode, Info) == 8, "EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE layout");
static_assert(offsetof(EfiGraphicsOutputProtocolMode, SizeOfInfo) == 12, "EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE layout");
static_assert(offsetof(EfiGraphicsOutputProtocolMode, FrameBufferBase) == 16, "EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE layout");
static_assert(offsetof(EfiGraphicsOutputProtocolMode, FrameBufferSize) == 24, "EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE layout");
static_assert(sizeof(EfiGraphicsOutputProtocolMode) == 32, "EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE layout");
static_assert(offsetof(EfiGraphicsOutputProtocol, SetMode) == 4, "EFI_GRAPHICS_OUTPUT_PROTOCOL layout");
static_assert(offsetof(EfiGraphicsOutputProtocol, Mode) == 12, "EFI_GRAPHICS_OUTPUT_PROTOCOL layout");
static_assert(sizeof(EfiGraphicsOutputProtocol) == 16, "EFI_GRAPHICS_OUTPUT_PROTOCOL layout");
#endif

#endif
