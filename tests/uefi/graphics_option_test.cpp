// The "video=efifb:" request: the item grammar over a table of lists, the last
// accepted item deciding, and the way the boot-option parser hands values over.
#include <string>

#include "uefi/graphics/graphics.hpp"
#include "uefi/options/options.hpp"
#include "uefi_test.hpp"

namespace {

// The name becomes the suffix of the generated test name, so it has to be unique in the table and
// hold only letters, digits and underscores.
struct EfifbCase {
  const char* name;
  const char* list;  // the text after "efifb:"
  GraphicsRequest request;
};

// Fields the last accepted item did not write keep what they had: the fixture starts
// from zero, so they read 0 here.
constexpr GraphicsRequest none{};
// Height, format and depth stay 0 because a mode item writes none of them and the fixture starts
// from zero.
constexpr GraphicsRequest mode(uint32_t n) { return {request_mode, {n}, 0, 0, 0}; }
// The width goes into the same braced slot as the mode number, so the mode_number comparison also
// checks the width. The case last_is_list shows the sharing: 1024x768 stores 1024, mode=2 then
// replaces it with 2, and the height 768 stays. A format of -1 and a depth of 0 stand for a
// resolution item without a suffix.
constexpr GraphicsRequest resolution(uint32_t w, uint32_t h, int32_t format, uint8_t depth) {
  return {request_resolution, {w}, h, format, depth};
}

class EfifbOption : public UefiTest, public ::testing::WithParamInterface<EfifbCase> {};

TEST_P(EfifbOption, LeavesTheRequest) {
  const EfifbCase& c = GetParam();
  parse_efifb_option(c.list);
  EXPECT_EQ(graphics_request.request_kind, c.request.request_kind);
  EXPECT_EQ(graphics_request.mode_number, c.request.mode_number);
  EXPECT_EQ(graphics_request.wanted_height, c.request.wanted_height);
  EXPECT_EQ(graphics_request.wanted_format, c.request.wanted_format);
  EXPECT_EQ(graphics_request.wanted_depth, c.request.wanted_depth);
  // Parsing only changes the request: a malformed item is dropped without a firmware call and
  // without a message.
  EXPECT_TRUE(fw.calls.empty());
  EXPECT_TRUE(fw.console.empty());
}

// Numbers follow two grammars. After "mode=" the prefix picks the base, so 0x10 gives 16 and 010
// gives 8, and only the low 32 bits are kept: 0x100000002 becomes 2. Resolution numbers are
// decimal even with a leading zero, and the depth keeps 8 bits: 300 - 256 = 44. Trailing junk
// rejects the whole item, so "mode=12x" does not become mode 12.
INSTANTIATE_TEST_SUITE_P(
    Lists, EfifbOption,
    ::testing::Values(
        EfifbCase{"empty", "", none}, EfifbCase{"unknown_items", "vga,,foo=1", none},
        EfifbCase{"mode_without_number", "mode=", mode(0)}, EfifbCase{"mode_then_comma", "mode=,x", mode(0)},
        EfifbCase{"mode_hex", "mode=0x10", mode(16)}, EfifbCase{"mode_octal", "mode=010", mode(8)},
        EfifbCase{"mode_decimal", "mode=3", mode(3)}, EfifbCase{"mode_with_junk", "mode=12x", none},
        EfifbCase{"mode_low_32_bits", "mode=0x100000002", mode(2)},
        EfifbCase{"mode_upper_case", "MODE=2", none},
        EfifbCase{"resolution", "1024x768", resolution(1024, 768, -1, 0)},
        EfifbCase{"resolution_rgb", "1024x768-rgb", resolution(1024, 768, 0, 0)},
        EfifbCase{"resolution_bgr", "1024x768-bgr", resolution(1024, 768, 1, 0)},
        EfifbCase{"resolution_depth", "1024x768-24", resolution(1024, 768, -1, 24)},
        EfifbCase{"resolution_depth_low_8_bits", "1024x768-300", resolution(1024, 768, -1, 44)},
        EfifbCase{"resolution_leading_zero_is_decimal", "0640x0480", resolution(640, 480, -1, 0)},
        EfifbCase{"resolution_dash_only", "1024x768-", none},
        EfifbCase{"resolution_two_suffixes", "1024x768-rgb-24", none},
        EfifbCase{"resolution_upper_x", "1024X768", none}, EfifbCase{"resolution_no_width", "x768", none},
        EfifbCase{"resolution_no_height", "1024x", none}, EfifbCase{"resolution_hex", "0x400x300", none},
        EfifbCase{"resolution_blank", "1024x768 ", none},
        EfifbCase{"auto", "auto", {request_auto, {0}, 0, 0, 0}},
        EfifbCase{"auto_prefix_only", "automatic", none},
        EfifbCase{"list", "list", {request_list, {0}, 0, 0, 0}},
        EfifbCase{"auto_then_mode", "auto,mode=2", mode(2)},
        EfifbCase{"mode_then_auto", "mode=2,auto", {request_auto, {2}, 0, 0, 0}},
        EfifbCase{"last_is_list", "1024x768,mode=2,list", {request_list, {2}, 768, -1, 0}},
        EfifbCase{"bad_item_after_good", "mode=4,1024x768-", mode(4)},
        EfifbCase{"trailing_comma", "auto,", {request_auto, {0}, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<EfifbCase>& info) { return std::string(info.param.name); });

// A text shorter than the prefix must give 0, and an empty prefix fits whatever text it is given.
TEST_F(UefiTest, PrefixTestComparesThePrefixLengthOnly) {
  EXPECT_EQ(text_has_prefix("mode=3", "mode="), 1);
  EXPECT_EQ(text_has_prefix("mode", "mode="), 0);
  EXPECT_EQ(text_has_prefix("Mode=", "mode="), 0);
  EXPECT_EQ(text_has_prefix("anything", ""), 1);
}

TEST_F(UefiTest, VideoOptionsAccumulateAcrossTheCommandLine) {
  // The first option stores height 768 and format 1, and "mode=3" then changes the kind and the
  // number. The vga value lacks the prefix and the last option lacks the colon, so neither alters
  // the request.
  ASSERT_EQ(parse_boot_options("video=efifb:1024x768-bgr quiet video=vga:mode=1 video=efifb:mode=3 video=efifb"),
            EFI_SUCCESS);
  EXPECT_EQ(graphics_request.request_kind, request_mode);
  EXPECT_EQ(graphics_request.mode_number, 3u);
  // Written by the earlier item and not reset.
  EXPECT_EQ(graphics_request.wanted_height, 768u);
  EXPECT_EQ(graphics_request.wanted_format, 1);
}

TEST_F(UefiTest, VideoOptionsNeedTheEfifbPrefix) {
  // The auto after "--" comes last, so had it been parsed the kind would end as request_auto.
  ASSERT_EQ(parse_boot_options("video=mode=2 video=EFIFB:auto video=\"efifb:list\" -- video=efifb:auto"), EFI_SUCCESS);
  // Only the quoted one counts: the splitter drops the quotes around the value.
  EXPECT_EQ(graphics_request.request_kind, request_list);
}

}  // namespace
