// Firmware types the test application needs beyond what the stub's typed layer
// (uefi/efi_*.hpp) holds: the protocols it offers to the image, the constants of the
// services it replaces, and the GUIDs whose values the image is checked against. Kept
// in the application's own namespace so that they cannot collide with the stub's own
// headers once those name the same things.
#ifndef ORVANE_TESTS_EFIAPP_FIRMWARE_EXTRAS_HPP
#define ORVANE_TESTS_EFIAPP_FIRMWARE_EXTRAS_HPP

#include "uefi/firmware/efi_device_path.hpp"
#include "uefi/firmware/efi_load_file2.hpp"
#include "uefi/firmware/efi_types.hpp"

namespace efiapp {

constexpr EfiStatus EFI_DEVICE_ERROR = 0x80000007;

constexpr uint32_t EVT_SIGNAL_EXIT_BOOT_SERVICES = 0x00000201;
constexpr EfiUintn TPL_NOTIFY = 16;

constexpr uint32_t EFI_VARIABLE_NON_VOLATILE = 0x1;
constexpr uint32_t EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x2;
constexpr uint32_t EFI_VARIABLE_RUNTIME_ACCESS = 0x4;

// The variables' vendor GUIDs, written here again rather than taken from the stub.
constexpr EfiGuid EFI_GLOBAL_VARIABLE = {
    0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
constexpr EfiGuid mok_state_vendor_guid = {
    0x605DAB50, 0xE046, 0x4300, {0xAB, 0xB6, 0x3D, 0xD8, 0x10, 0xDD, 0x8B, 0x23}};

constexpr EfiGuid EFI_DEVICE_PATH_PROTOCOL_GUID = {
    0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
// The vendor GUID of the RAM disk's media path, written here again rather than taken
// from the stub, which is what the application checks.
constexpr EfiGuid initrd_media_guid = {
    0x5568E427, 0x68FC, 0x4F3D, {0xAC, 0x74, 0xCA, 0x55, 0x52, 0x31, 0xCC, 0x68}};

// A vendor media node and the end node: the path a RAM-disk provider sits on.
struct VendorMediaPath {
  EfiVendorMediaDevicePath vendor;
  EfiDevicePathProtocol end;
};

constexpr EfiGuid EFI_RNG_PROTOCOL_GUID = {
    0x3152BCA5, 0xEADE, 0x433D, {0x86, 0x2E, 0xC0, 0x1C, 0xDC, 0x29, 0x1F, 0x44}};
constexpr EfiGuid EFI_RNG_ALGORITHM_RAW = {
    0xE43176D7, 0xB6E8, 0x4827, {0xB7, 0x84, 0x7F, 0xFD, 0xC4, 0xB6, 0x85, 0x61}};
// The random-seed configuration table that loaders hand on to the kernel.
constexpr EfiGuid rng_seed_table_guid = {
    0x1CE1E5BC, 0x7CEB, 0x42F2, {0x81, 0xE5, 0x8A, 0xAD, 0xF1, 0x80, 0xF5, 0x7B}};

struct RngProtocol {
  EfiUnusedService GetInfo;
  EfiStatus (*GetRNG)(RngProtocol* This, const EfiGuid* RNGAlgorithm, EfiUintn RNGValueLength, uint8_t* RNGValue);
};

constexpr EfiGuid EFI_TCG2_PROTOCOL_GUID = {
    0x607F766C, 0x7455, 0x42BE, {0x93, 0x0B, 0xE4, 0xD7, 0x6D, 0xB2, 0x72, 0x0F}};
constexpr EfiGuid EFI_TCG2_FINAL_EVENTS_TABLE_GUID = {
    0x1E2ED096, 0x30E2, 0x4254, {0xBD, 0x89, 0x86, 0x3B, 0xBE, 0xF8, 0x23, 0x25}};

struct Tcg2Protocol {
  EfiUnusedService GetCapability;
  EfiStatus (*GetEventLog)(Tcg2Protocol* This, uint32_t EventLogFormat, EfiPhysicalAddress* EventLogLocation,
                           EfiPhysicalAddress* EventLogLastEntry, uint8_t* EventLogTruncated);
  EfiUnusedService HashLogExtendEvent;
  EfiUnusedService SubmitCommand;
  EfiUnusedService GetActivePcrBanks;
  EfiUnusedService SetActivePcrBanks;
  EfiUnusedService GetResultOfSetActivePcrBanks;
};

constexpr EfiGuid EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID = {
    0x9042A9DE, 0x23DC, 0x4A38, {0x96, 0xFB, 0x7A, 0xDE, 0xD0, 0x80, 0x51, 0x6A}};
// Marks the graphics output that the firmware's console uses.
constexpr EfiGuid console_out_marker_guid = {
    0xD3B36F2C, 0xD551, 0x11D4, {0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

enum PixelFormat : uint32_t {
  PixelRedGreenBlueReserved8BitPerColor = 0,
  PixelBlueGreenRedReserved8BitPerColor = 1,
  PixelBitMask = 2,
  PixelBltOnly = 3,
};

struct GraphicsModeInformation {
  uint32_t Version;
  uint32_t HorizontalResolution;
  uint32_t VerticalResolution;
  uint32_t PixelFormat;
  uint32_t RedMask;
  uint32_t GreenMask;
  uint32_t BlueMask;
  uint32_t ReservedMask;
  uint32_t PixelsPerScanLine;
};

struct GraphicsOutputMode {
  uint32_t MaxMode;
  uint32_t Mode;
  GraphicsModeInformation* Info;
  EfiUintn SizeOfInfo;
  EfiPhysicalAddress FrameBufferBase;
  EfiUintn FrameBufferSize;
};

struct GraphicsOutputProtocol {
  EfiStatus (*QueryMode)(GraphicsOutputProtocol* This, uint32_t ModeNumber, EfiUintn* SizeOfInfo,
                         GraphicsModeInformation** Info);
  EfiStatus (*SetMode)(GraphicsOutputProtocol* This, uint32_t ModeNumber);
  void* Blt;  // called with ten arguments; ours only refuses
  GraphicsOutputMode* Mode;
};

#if defined(__arm__)
static_assert(sizeof(GraphicsModeInformation) == 36, "EFI_GRAPHICS_OUTPUT_MODE_INFORMATION layout");
static_assert(offsetof(GraphicsOutputMode, FrameBufferBase) == 16 && sizeof(GraphicsOutputMode) == 32,
              "EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE layout");
static_assert(offsetof(GraphicsOutputProtocol, Mode) == 12, "EFI_GRAPHICS_OUTPUT_PROTOCOL layout");
static_assert(offsetof(Tcg2Protocol, GetEventLog) == 4 && sizeof(Tcg2Protocol) == 28, "EFI_TCG2_PROTOCOL layout");
static_assert(sizeof(RngProtocol) == 8, "EFI_RNG_PROTOCOL layout");
static_assert(sizeof(VendorMediaPath) == 24, "vendor media node and end node");
#endif

}  // namespace efiapp

#endif
