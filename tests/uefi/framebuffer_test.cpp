// The framebuffer record: its fill from a graphics output's current mode, the bit-mask
// routines, and the creation and removal of the table.
#include <cstring>
#include <string>

#include "fakes/fake_graphics.hpp"
#include "uefi/graphics/graphics.hpp"
#include "uefi_test.hpp"

namespace {

// Offsets of the bytes that no field names: they must stay 0.
bool is_reserved_byte(size_t offset) {
  // Leaves as named bytes 0x0F, 0x12 to 0x1F, 0x24 to 0x2D, 0x32 to 0x33 and 0x36 to 0x3D of the
  // 64-byte record. The ranges have to move together with the record's fields, or the fill test
  // would demand 0 in a byte that carries a value.
  return offset < 0x0F || (offset >= 0x10 && offset < 0x12) || (offset >= 0x20 && offset < 0x24) ||
         (offset >= 0x2E && offset < 0x32) || (offset >= 0x34 && offset < 0x36) || offset >= 0x3E;
}

// A mode with its framebuffer address, and the record expected from them. The sizes have the
// record's own widths, so an expected value is cut in the same way as the stored one.
struct FillCase {
  const char* name;
  FakeMode mode;
  uint64_t base;
  uint16_t width, height, bits_per_pixel, line_bytes;
  uint32_t frame_bytes;
  // Listed in the order in which the eight bytes stand in the record, size before shift for each
  // colour.
  uint8_t red_bits, red_shift, green_bits, green_shift, blue_bits, blue_shift, reserved_bits, reserved_shift;
  uint32_t flags, base_low, base_high;
};

// Leaving pixels_per_line at 0 gives lines as long as the width: the 1920-wide case expects 1920 *
// 4 = 7680 bytes. The bitmask_565 case passes 832 for a width of 800 to show that the line size
// follows the padded length.
FakeMode mode_of(uint32_t width, uint32_t height, uint32_t format, EfiPixelBitmask masks = {},
                 uint32_t pixels_per_line = 0) {
  return {width, height, format, masks, pixels_per_line};
}

class FramebufferFill : public UefiTest, public ::testing::WithParamInterface<FillCase> {};

// Fills a record in plain zeroed memory and checks it twice, by field and by raw byte, so that a
// stray write between the fields is noticed too.
TEST_P(FramebufferFill, DescribesTheCurrentMode) {
  const FillCase& c = GetParam();
  FakeGraphics graphics(fw);
  FakeOutput& output = graphics.add_output({c.mode}, 0, true, c.base);
  uint8_t bytes[64];
  // The fill does not clear the record for the caller. Without this the reserved bytes would hold
  // leftovers from the stack and the check for 0 would mean nothing.
  std::memset(bytes, 0, sizeof(bytes));
  auto* record = reinterpret_cast<FramebufferRecord*>(bytes);
  fill_framebuffer_record(record, &output.protocol);

  EXPECT_EQ(bytes[0x0F], 0x70);
  // The unary plus makes a value out of the field. EXPECT_EQ takes its arguments by reference, and
  // a reference should not bind to a member that may lie at an unaligned address.
  EXPECT_EQ(+record->screen_width, c.width);
  EXPECT_EQ(+record->screen_height, c.height);
  EXPECT_EQ(+record->bits_per_pixel, c.bits_per_pixel);
  EXPECT_EQ(+record->line_bytes, c.line_bytes);
  EXPECT_EQ(+record->frame_bytes, c.frame_bytes);
  EXPECT_EQ(+record->base_low, c.base_low);
  EXPECT_EQ(+record->base_high, c.base_high);
  EXPECT_EQ(+record->feature_flags, c.flags);
  EXPECT_EQ(+record->buffer_count, 1);
  const uint8_t fields[8] = {c.red_bits,  c.red_shift,  c.green_bits,    c.green_shift,
                             c.blue_bits, c.blue_shift, c.reserved_bits, c.reserved_shift};
  // Compared at fixed offsets, with an explicit length because many of the eight bytes are 0 and
  // would end an ordinary string.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 0x26), 8),
            std::string(reinterpret_cast<const char*>(fields), 8));
  for (size_t i = 0; i < sizeof(bytes); i++)
    if (is_reserved_byte(i)) {
      EXPECT_EQ(bytes[i], 0) << "reserved byte " << i;
    }
  EXPECT_TRUE(fw.calls.empty()) << "the fill calls no service";
}

// Depth follows the span of the masks: 0x0F0F reaches from bit 0 to bit 11, so 12 bits, and 640 *
// 12 / 8 = 960 bytes per line. An address of 4 GiB or more sets the high word and turns flags from
// 1 into 3. In the last case 70000 - 65536 leaves 4464, and the line size 280000 is cut to 17856,
// so the frame size is 178560 and not the uncut product.
INSTANTIATE_TEST_SUITE_P(
    Modes, FramebufferFill,
    ::testing::Values(
        FillCase{"rgb_1080p", mode_of(1920, 1080, PixelRedGreenBlueReserved8BitPerColor), 0x80000000, 1920, 1080, 32,
                 7680, 7680 * 1080, 8, 0, 8, 8, 8, 16, 8, 24, 1, 0x80000000, 0},
        FillCase{"bgr_1080p", mode_of(1920, 1080, PixelBlueGreenRedReserved8BitPerColor), 0x80000000, 1920, 1080, 32,
                 7680, 7680 * 1080, 8, 16, 8, 8, 8, 0, 8, 24, 1, 0x80000000, 0},
        FillCase{"bitmask_565", mode_of(800, 600, PixelBitMask, {0xF800, 0x07E0, 0x001F, 0}, 832), 0x10000000, 800,
                 600, 16, 1664, 1664 * 600, 5, 11, 6, 5, 5, 0, 0, 0, 1, 0x10000000, 0},
        FillCase{"bitmask_with_reserved", mode_of(640, 480, PixelBitMask, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}),
                 0x10000000, 640, 480, 32, 2560, 2560 * 480, 8, 16, 8, 8, 8, 0, 8, 24, 1, 0x10000000, 0},
        FillCase{"bitmask_gap_counts", mode_of(640, 480, PixelBitMask, {0x0F0F, 0, 0, 0}), 0x10000000, 640, 480, 12,
                 960, 960 * 480, 12, 0, 0, 0, 0, 0, 0, 0, 1, 0x10000000, 0},
        FillCase{"base_at_4g", mode_of(800, 600, PixelBlueGreenRedReserved8BitPerColor), 0x100000000ull, 800, 600, 32,
                 3200, 3200 * 600, 8, 16, 8, 8, 8, 0, 8, 24, 3, 0, 1},
        FillCase{"base_high_word", mode_of(800, 600, PixelBlueGreenRedReserved8BitPerColor), 0x1234567889ABC000ull,
                 800, 600, 32, 3200, 3200 * 600, 8, 16, 8, 8, 8, 0, 8, 24, 3, 0x89ABC000, 0x12345678},
        // Every other format is described as BGR.
        FillCase{"blt_only_as_bgr", mode_of(800, 600, PixelBltOnly), 0, 800, 600, 32, 3200, 3200 * 600, 8, 16, 8, 8,
                 8, 0, 8, 24, 1, 0, 0},
        // 70000 is kept as 4464; the line and frame sizes come from the stored values.
        FillCase{"width_cut_to_16_bits", mode_of(70000, 10, PixelRedGreenBlueReserved8BitPerColor, {}, 70000), 0,
                 4464, 10, 32, static_cast<uint16_t>(70000 * 4), static_cast<uint16_t>(70000 * 4) * 10u, 8, 0, 8, 8,
                 8, 16, 8, 24, 1, 0, 0}),
    [](const ::testing::TestParamInfo<FillCase>& info) { return std::string(info.param.name); });

// The shift is the position of the lowest set bit, and the size is the distance from there to the
// highest, both included. Holes count, so 0x0F0F is a field of 12 bits although eight are set.
TEST(FramebufferMasks, FieldOfAMask) {
  struct Case {
    uint32_t mask;
    uint8_t shift, bits;
  } cases[] = {{0, 0, 0},          {1, 0, 1},           {0xF800, 11, 5},         {0x07E0, 5, 6},
               {0x0F0F, 0, 12},    {0x80000000, 31, 1}, {0xFFFFFFFF, 0, 32},     {0x00FF0000, 16, 8}};
  for (const Case& c : cases) {
    // Non-zero start values show that an empty mask really writes 0 to both outputs and does not
    // just leave them alone.
    uint8_t shift = 0xEE, bits = 0xEE;
    mask_to_field(c.mask, &shift, &bits);
    EXPECT_EQ(shift, c.shift) << std::hex << c.mask;
    EXPECT_EQ(bits, c.bits) << std::hex << c.mask;
  }
}

// The masks matter in the bit-mask format alone; the others are 32 bits deep whatever is passed.
// With four empty masks the depth is 0.
TEST(FramebufferMasks, DepthOfAMode) {
  EXPECT_EQ(mode_bits_per_pixel(PixelRedGreenBlueReserved8BitPerColor, 0, 0, 0, 0), 32);
  EXPECT_EQ(mode_bits_per_pixel(PixelBltOnly, 1, 1, 1, 1), 32);
  EXPECT_EQ(mode_bits_per_pixel(PixelBitMask, 0, 0, 0, 0), 0);
  EXPECT_EQ(mode_bits_per_pixel(PixelBitMask, 0xF800, 0x07E0, 0x001F, 0), 16);
  EXPECT_EQ(mode_bits_per_pixel(PixelBitMask, 0xFF0000, 0xFF00, 0xFF, 0), 24);
  EXPECT_EQ(mode_bits_per_pixel(PixelBitMask, 0xFF0000, 0xFF00, 0xFF, 0xFF000000), 32);
  // The span from the lowest to the highest bit, gaps included.
  EXPECT_EQ(mode_bits_per_pixel(PixelBitMask, 0x100, 0, 0, 0x8000), 8);
}

using FramebufferTable = UefiTest;

// The new table is registered under its GUID and stays blank until a fill describes a mode. Pool
// memory does not come zeroed, so the creation has to clear all 64 bytes itself.
TEST_F(FramebufferTable, IsInstalledAllZeroInRuntimeMemory) {
  FramebufferRecord* record = create_framebuffer_table();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(fw.config_table(framebuffer_table_guid), record);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record), 64), std::string(64, '\0'));
  const std::vector<FakeCall> pools = fw.calls_of("AllocatePool");
  // Stops the test before pools[0] is read from an empty list.
  ASSERT_EQ(pools.size(), 1u);
  EXPECT_EQ(pools[0].a, 64u);
  EXPECT_EQ(pools[0].c, static_cast<uint64_t>(EfiRuntimeServicesData)) << "it must outlive the boot services";
  EXPECT_TRUE(fw.console.empty());
}

// Breaks the two steps of the creation in turn. The first failure happens before anything is held;
// the second comes when the record is already allocated, so it has to be freed before null is
// returned.
TEST_F(FramebufferTable, FailuresLeaveNoTableAndNoMemory) {
  fw.fail("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(create_framebuffer_table(), nullptr);
  // The failed allocation never got as far as installing, so the next creation makes the first
  // InstallConfigurationTable call.
  fw.fail("InstallConfigurationTable", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(create_framebuffer_table(), nullptr);
  EXPECT_EQ(fw.live_pool_buffers(), 0u);
  EXPECT_EQ(fw.config_table(framebuffer_table_guid), nullptr);
  EXPECT_TRUE(fw.console.empty());
}

// Dropping nothing is allowed and calls no service, so a caller may pass on the null of a failed
// creation.
TEST_F(FramebufferTable, DropRemovesTheEntryAndFreesTheRecord) {
  drop_framebuffer_table(nullptr);
  EXPECT_TRUE(fw.calls.empty());

  FramebufferRecord* record = create_framebuffer_table();
  ASSERT_NE(record, nullptr);
  // The removal's status does not matter: the record is freed anyway.
  fw.fail("InstallConfigurationTable", 2, EFI_NOT_FOUND);
  drop_framebuffer_table(record);
  // The entry goes before the memory. In the opposite order the configuration table would for a
  // moment point to a freed record.
  EXPECT_EQ(fw.sequence({"InstallConfigurationTable", "FreePool"}),
            (std::vector<std::string>{"InstallConfigurationTable", "InstallConfigurationTable", "FreePool"}));
  EXPECT_EQ(fw.calls_of("InstallConfigurationTable").back().b, 0u) << "removed with a null table";
  EXPECT_EQ(fw.live_pool_buffers(), 0u);
}

// The firmware shows no current mode: nothing is read through the missing record.
TEST_F(FramebufferTable, TheFillLeavesTheRecordWhenTheOutputShowsNoMode) {
  FakeGraphics graphics(fw);
  FakeOutput& no_mode = graphics.add_output({mode_of(800, 600, PixelBitMask)}, 0, true);
  // Two levels can be missing: here the output has no mode at all, and the second output has a
  // mode without its information record.
  no_mode.protocol.Mode = nullptr;
  FakeOutput& no_info = graphics.add_output({mode_of(800, 600, PixelBitMask)}, 0, true);
  no_info.mode.Info = nullptr;
  for (const FakeOutput* output : {&no_mode, &no_info}) {
    uint8_t bytes[64];
    std::memset(bytes, 0, sizeof(bytes));
    // The false result tells the caller that the record describes nothing. The bytes stay zero,
    // including the one at 0x0F that a normal fill sets, so both pointers must be checked before
    // the first write.
    EXPECT_FALSE(fill_framebuffer_record(reinterpret_cast<FramebufferRecord*>(bytes), &output->protocol));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 64), std::string(64, '\0'));
  }
}

}  // namespace
