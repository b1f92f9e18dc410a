// The UEFI stub's shared state and records: the system table every firmware call goes
// through, the option flags that steer the road, and the memory-map request.
#ifndef ORVANE_UEFI_STUB_HPP
#define ORVANE_UEFI_STUB_HPP

#include "uefi/firmware/efi_config_tables.hpp"
#include "uefi/firmware/efi_loaded_image.hpp"
#include "uefi/firmware/efi_system_table.hpp"
#include "uefi/firmware/efi_types.hpp"

// The road runs before the image's address table is fixed up: everything it shares
// must be reached relative to the program counter, never through that table.
#pragma GCC visibility push(hidden)

// Set by the entry as its first act; never changed afterwards.
extern EfiSystemTable* system_table_ref;

inline EfiBootServices* boot_services() { return system_table_ref->BootServices; }
inline EfiRuntimeServices* runtime_services() { return system_table_ref->RuntimeServices; }

// Option flags, set by the boot-option parser (opt_novamap also by the entry when the
// firmware offers no SetVirtualAddressMap).
extern int32_t console_level;
extern uint8_t opt_noinitrd;
extern uint8_t opt_novamap;
extern uint8_t opt_disable_early_pci_dma;
extern uint8_t unused_option_flag;
// From the firmware's properties table: map the runtime regions one to one.
extern uint8_t runtime_map_one_to_one;

// Where fetch_memory_map puts its results. The caller owns the variables; the
// version and the key may be left out (null).
struct MemoryMapRequest {
  EfiMemoryDescriptor** memory_map;  // receives the pool buffer holding the map
  EfiUintn* memory_map_size;         // bytes the map uses
  EfiUintn* descriptor_size;         // the firmware's stride between descriptors
  uint32_t* descriptor_version;
  EfiUintn* map_key;
  EfiUintn* buffer_size;             // bytes allocated for the buffer
};

// The framebuffer description handed to the kernel as a configuration table: 64 bytes,
// packed, little endian; every byte that no field names stays 0.
struct __attribute__((packed)) FramebufferRecord {
  uint8_t reserved_00[15];
  uint8_t display_kind;  // framebuffer_display_kind
  uint16_t reserved_10;
  uint16_t screen_width;
  uint16_t screen_height;
  uint16_t bits_per_pixel;
  uint32_t base_low;
  uint32_t frame_bytes;  // line_bytes * screen_height
  uint32_t reserved_20;
  uint16_t line_bytes;
  uint8_t red_bits;
  uint8_t red_shift;
  uint8_t green_bits;
  uint8_t green_shift;
  uint8_t blue_bits;
  uint8_t blue_shift;
  uint8_t reserved_bits;
  uint8_t reserved_shift;
  uint32_t reserved_2e;
  uint16_t buffer_count;
  uint16_t reserved_34;
  uint32_t feature_flags;
  uint32_t base_high;
  uint16_t reserved_3e;
};
static_assert(sizeof(FramebufferRecord) == 64, "64 bytes for the kernel");
static_assert(offsetof(FramebufferRecord, display_kind) == 0x0F, "framebuffer record layout");
static_assert(offsetof(FramebufferRecord, screen_width) == 0x12, "framebuffer record layout");
static_assert(offsetof(FramebufferRecord, screen_height) == 0x14, "framebuffer record layout");
static_assert(offsetof(FramebufferRecord, bits_per_pixel) == 0x16, "framebuffer record layout");
static_assert(offsetof(FramebufferRecord, base_low) == 0x18, "framebuffer record layout");
static_assert(offsetof(FramebufferRecord, frame_bytes) == 0x1C, "framebuffer record layout");
static_assert(offsetof(FramebufferRecord, line_bytes) == 0x24, "framebuffer record layout");
static_assert(offsetof(FramebufferRecord, red_bits) == 0x26, "framebuffer record layout");
static_assert(offsetof(FramebufferRecord, reserved_shift) == 0x2D, "framebuffer record layout");
static_assert(offsetof(FramebufferRecord, buffer_count) == 0x32, "framebuffer record layout");
static_assert(offsetof(FramebufferRecord, feature_flags) == 0x36, "framebuffer record layout");
static_assert(offsetof(FramebufferRecord, base_high) == 0x3A, "framebuffer record layout");

// The kind of a framebuffer that a firmware graphics output provides.
constexpr uint8_t framebuffer_display_kind = 0x70;
constexpr uint32_t framebuffer_flag_always = 0x1;
constexpr uint32_t framebuffer_flag_base_above_4g = 0x2;

// The PE entry point. Returns only when the road fails; on success it ends in the
// boot road's join and never returns.
extern "C" EfiStatus uefi_image_entry(EfiHandle image, EfiSystemTable* system_table);

#pragma GCC visibility pop

#endif
