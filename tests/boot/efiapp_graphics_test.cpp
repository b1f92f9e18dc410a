// The graphics mode choice and the framebuffer table, from graphics outputs of the
// EFI test application's own: modes and formats that the firmware here cannot offer
// (BltOnly, bit masks, a framebuffer at 4 GiB, failing calls) under every kind of
// "video=efifb:" request. The kernel dumps the framebuffer record it finds.
#include <gtest/gtest.h>

#include "tests/boot/harness/efiapp_run.hpp"

namespace boottest {
namespace {

// Graphics outputs of the application's own, and the framebuffer table they give.

// A mode as the test describes it, for the record the kernel must find.
struct FramebufferMode {
    uint32_t width, height;
    uint32_t format;  // 0 RGB, 1 BGR, 2 bit masks
    uint32_t masks[4];
    uint32_t stride;  // pixels per scan line
    uint64_t base;
};

void mask_field(uint32_t mask, uint8_t* shift, uint8_t* bits) {
    *shift = *bits = 0;
    if (mask == 0) return;
    *shift = static_cast<uint8_t>(__builtin_ctz(mask));
    *bits = static_cast<uint8_t>(32 - __builtin_clz(mask) - *shift);
}

// The 64-byte framebuffer record, field by field as the kernel reads it.
std::vector<uint8_t> framebuffer_record(const FramebufferMode& m) {
    std::vector<uint8_t> r(64, 0);
    auto put = [&r](size_t at, uint64_t value, size_t bytes) {
        for (size_t i = 0; i < bytes; ++i) r[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    uint8_t fields[8] = {8, 0, 8, 8, 8, 16, 8, 24};  // bits and shift of red, green, blue, reserved
    if (m.format == 1) {
        fields[1] = 16;
        fields[5] = 0;
    }
    if (m.format == 2)
        for (int i = 0; i < 4; ++i) mask_field(m.masks[i], &fields[2 * i + 1], &fields[2 * i]);
    const uint32_t bits_per_pixel = m.format == 2 ? fields[0] + fields[2] + fields[4] + fields[6] : 32;
    const uint16_t line_bytes = static_cast<uint16_t>((m.stride * bits_per_pixel) >> 3);
    const uint16_t height = static_cast<uint16_t>(m.height);
    put(0x0F, 0x70, 1);
    put(0x12, m.width & 0xFFFF, 2);
    put(0x14, height, 2);
    put(0x16, bits_per_pixel, 2);
    put(0x18, m.base & 0xFFFFFFFF, 4);
    put(0x1C, uint32_t(line_bytes) * height, 4);
    put(0x24, line_bytes, 2);
    for (int i = 0; i < 8; ++i) put(0x26 + i, fields[i], 1);
    put(0x32, 1, 2);
    put(0x36, (m.base >> 32) != 0 ? 3 : 1, 4);
    put(0x3A, m.base >> 32, 4);
    return r;
}

constexpr uint64_t default_base = 0x3C000000;
constexpr FramebufferMode no_framebuffer = {0, 0, 0, {0, 0, 0, 0}, 0, 0};

struct GraphicsCase {
    const char* name;
    const char* words;       // the application's outputs
    const char* video;       // the image's command line
    FramebufferMode chosen;  // what the record must describe; width 0 for no table
    const char* set_mode;    // the SetMode line expected, "" for none
    const char* message;     // the image's message about it, "" for none
};

class EfiAppGraphics : public testing::TestWithParam<GraphicsCase> {};

TEST_P(EfiAppGraphics, ReachesTheKernelAsItsFramebufferTable) {
    const GraphicsCase& c = GetParam();
    const QemuResult run = run_efiapp(std::string("graphics ") + c.words + " -- " + c.video);

    std::vector<std::string> set_modes;
    if (*c.set_mode != 0) set_modes.push_back(std::string("EFIAPP: SetMode ") + c.set_mode);
    EXPECT_EQ(lines_after_start(run, "EFIAPP: SetMode "), set_modes) << tail_of(run.output);
    if (*c.message != 0) {
        EXPECT_EQ(occurrences(run, std::string("EFI stub: ERROR: ") + c.message + "\r\n"), 1u) << tail_of(run.output);
    } else {
        EXPECT_FALSE(has(run, "EFI stub: ERROR:")) << tail_of(run.output);
    }
    if (!expect_booted(run)) return;

    const std::optional<FirmwareTables> tables = parse_firmware_tables(run.output);
    ASSERT_TRUE(tables.has_value()) << "the kernel dumped no configuration tables";
    const ConfigTableDump* record = find_config_table(*tables, "e03fc20a-85dc-406e-b90e-4ab502371d95");
    if (c.chosen.width == 0) {
        EXPECT_EQ(record, nullptr) << "a framebuffer table without a usable output";
        return;
    }
    ASSERT_NE(record, nullptr) << "no framebuffer table";
    EXPECT_EQ(record->bytes, framebuffer_record(c.chosen));
}

const GraphicsCase graphics_cases[] = {
    {"rgb_current_mode", "mode=1920x1080/rgb", "console=ttyAMA0",
     {1920, 1080, 0, {}, 1920, default_base}, "", ""},
    {"bgr_swaps_red_and_blue", "mode=1920x1080/bgr/2048", "console=ttyAMA0",
     {1920, 1080, 1, {}, 2048, default_base}, "", ""},
    {"bit_masks_of_16_bits_at_4_gib", "mode=800x600/mask-f800-7e0-1f-0/832 base=0 base-high=1", "console=ttyAMA0",
     {800, 600, 2, {0xF800, 0x07E0, 0x001F, 0}, 832, 0x100000000ull}, "", ""},
    {"bit_masks_with_a_gap_and_reserved_bits", "mode=640x480/mask-f0f-f0f0-f0000-ff000000", "console=ttyAMA0",
     {640, 480, 2, {0x0F0F, 0xF0F0, 0xF0000, 0xFF000000}, 640, default_base}, "", ""},
    {"width_kept_to_16_bits", "mode=70000x10/rgb", "console=ttyAMA0", {70000, 10, 0, {}, 70000, default_base}, "", ""},
    {"blt_only_output_gives_no_table", "mode=640x480/blt mode=800x600/rgb", "console=ttyAMA0", no_framebuffer, "", ""},
    {"blt_only_output_with_the_marker_is_passed_over", "mode=640x480/blt marker next mode=1024x768/bgr",
     "console=ttyAMA0", {1024, 768, 1, {}, 1024, default_base}, "", ""},
    {"later_output_with_the_marker_wins", "mode=640x480/rgb next mode=1024x768/bgr marker", "console=ttyAMA0",
     {1024, 768, 1, {}, 1024, default_base}, "", ""},
    {"auto_takes_the_largest_area", "mode=640x480/rgb mode=1024x768/bgr mode=800x600/rgb", "video=efifb:auto",
     {1024, 768, 1, {}, 1024, default_base}, "output=0 mode=1", ""},
    {"auto_takes_the_greater_depth_of_equal_areas", "mode=800x600/mask-f800-7e0-1f-0 mode=800x600/rgb",
     "video=efifb:auto", {800, 600, 0, {}, 800, default_base}, "output=0 mode=1", ""},
    {"mode_by_number", "mode=640x480/rgb mode=800x600/rgb mode=1024x768/rgb", "video=efifb:mode=2",
     {1024, 768, 0, {}, 1024, default_base}, "output=0 mode=2", ""},
    {"mode_number_out_of_range", "mode=640x480/rgb mode=800x600/rgb", "video=efifb:mode=2",
     {640, 480, 0, {}, 640, default_base}, "", "Requested mode is invalid"},
    {"mode_number_of_a_blt_only_mode", "mode=640x480/rgb mode=800x600/blt", "video=efifb:mode=1",
     {640, 480, 0, {}, 640, default_base}, "", "Invalid PixelFormat"},
    {"mode_whose_query_fails", "mode=640x480/rgb mode=800x600/rgb query-fails=1", "video=efifb:mode=1",
     {640, 480, 0, {}, 640, default_base}, "", "Couldn't get mode information"},
    {"resolution_and_depth", "mode=640x480/rgb mode=800x600/rgb mode=800x600/mask-f800-7e0-1f-0",
     "video=efifb:800x600-16", {800, 600, 2, {0xF800, 0x07E0, 0x001F, 0}, 800, default_base}, "output=0 mode=2", ""},
    {"resolution_and_format", "mode=640x480/rgb mode=800x600/rgb mode=800x600/bgr", "video=efifb:800x600-bgr",
     {800, 600, 1, {}, 800, default_base}, "output=0 mode=2", ""},
    {"resolution_that_the_current_mode_has", "mode=800x600/rgb mode=640x480/rgb mode=800x600/rgb/832 current=2",
     "video=efifb:800x600", {800, 600, 0, {}, 832, default_base}, "", ""},
    {"auto_passes_over_a_mode_whose_query_fails", "mode=640x480/rgb mode=1024x768/rgb mode=800x600/rgb query-fails=1",
     "video=efifb:auto", {800, 600, 0, {}, 800, default_base}, "output=0 mode=2", ""},
    {"auto_keeps_the_lower_number_of_equal_modes", "mode=640x480/rgb mode=800x600/bgr mode=800x600/rgb",
     "video=efifb:auto", {800, 600, 1, {}, 800, default_base}, "output=0 mode=1", ""},
    {"resolution_that_no_mode_has", "mode=640x480/rgb mode=800x600/rgb", "video=efifb:1280x1024",
     {640, 480, 0, {}, 640, default_base}, "", "Couldn't find requested mode"},
    {"failing_set_mode_keeps_the_current_mode", "mode=640x480/rgb mode=1024x768/bgr setmode=fail", "video=efifb:mode=1",
     {640, 480, 0, {}, 640, default_base}, "output=0 mode=1", "Failed to set requested mode"},
};

INSTANTIATE_TEST_SUITE_P(Outputs, EfiAppGraphics, testing::ValuesIn(graphics_cases),
                         [](const testing::TestParamInfo<GraphicsCase>& info) { return info.param.name; });

// "list" shows every mode, marks the current and the unusable ones, and waits 10 s
// for a key that never comes before the boot goes on in the current mode.
TEST(EfiAppGraphicsList, ShowsEveryModeAndKeepsTheCurrentOne) {
    const QemuResult run = run_efiapp(
        "graphics mode=640x480/rgb mode=800x600/mask-f800-7e0-1f-0 mode=640x480/blt mode=1024x768/bgr current=3 -- "
        "video=efifb:list");
    EXPECT_TRUE(has(run, "Available graphics modes are 0-3\r\n  * = current mode\r\n  - = unusable mode\r\n"))
        << tail_of(run.output);
    EXPECT_EQ(lines_starting(run, "Mode   "),  // not the application's "QueryMode output=" lines
              (std::vector<std::string>{"Mode   0   : Resolution 640x480-rgb", "Mode   1   : Resolution 800x600-16",
                                        "Mode   2  -: Resolution 640x480-blt", "Mode   3 * : Resolution 1024x768-bgr"}))
        << tail_of(run.output);
    EXPECT_TRUE(has(run, "\r\nPress any key to continue (or wait 10 seconds)\r\n"));
    EXPECT_TRUE(lines_after_start(run, "EFIAPP: SetMode ").empty());
    expect_booted(run);
}

}  // namespace
}  // namespace boottest
