// The load options as the UTF-8 command line: the end at 0 or line feed, surrogates,
// the 1023-byte limit with its cut before a blank, odd sizes and no pool memory.
#include <string>

#include "uefi/options/options.hpp"
#include "uefi_test.hpp"

namespace {

class LoadOptions : public UefiTest {
 protected:
  // The command line and its size for the given load options.
  std::string convert(const std::u16string& units, uint32_t* size_out = nullptr) {
    fw.set_load_options(units);
    return convert_current(size_out);
  }
  std::string convert_current(uint32_t* size_out = nullptr) {
    uint32_t size = 0xDEAD;
    char* line = convert_load_options(&fw.loaded_image, &size);
    EXPECT_NE(line, nullptr);
    if (line == nullptr) return "<none>";
    EXPECT_TRUE(fw.is_pool_buffer(line));
    std::string text(line);
    if (size_out) *size_out = size;
    last_size = size;
    return text;
  }
  uint32_t last_size = 0;
};

TEST_F(LoadOptions, AbsentOrEmptyGiveTheEmptyLine) {
  uint32_t size;
  EXPECT_EQ(convert(u"", &size), "");
  EXPECT_EQ(size, 1u);
  const char16_t one[] = {u'a'};
  fw.set_load_option_bytes(one, 1);  // less than one unit
  EXPECT_EQ(convert_current(&size), "");
  EXPECT_EQ(size, 1u);
  fw.loaded_image.LoadOptions = nullptr;
  fw.loaded_image.LoadOptionsSize = 100;
  EXPECT_EQ(convert_current(&size), "");
  EXPECT_EQ(size, 1u);
}

TEST_F(LoadOptions, OddSizeDropsTheLastByte) {
  const char16_t units[] = {u'a', u'b', u'c'};
  fw.set_load_option_bytes(units, 5);
  EXPECT_EQ(convert_current(), "ab");
  EXPECT_EQ(last_size, 3u);
}

struct ConversionCase {
  std::u16string units;
  std::string line;
  uint32_t size;
};

class LoadOptionsText : public LoadOptions, public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(LoadOptionsText, Converts) {
  EXPECT_EQ(convert(GetParam().units), GetParam().line);
  EXPECT_EQ(last_size, GetParam().size);
  EXPECT_TRUE(fw.console.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Units, LoadOptionsText,
    ::testing::Values(
        ConversionCase{u"quiet efi=debug", "quiet efi=debug", 16}, ConversionCase{u"a\nb", "a", 2},
        ConversionCase{u"a\rb", "a\rb", 4}, ConversionCase{std::u16string{u'a', 0, u'b'}, "a", 2},
        ConversionCase{u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC", 6},
        ConversionCase{u"\U0001F600", "\xF0\x9F\x98\x80", 5},
        ConversionCase{std::u16string{u'a', 0xD83D}, "a", 2},                        // high surrogate last: dropped
        ConversionCase{std::u16string{0xDC00, u'b'}, "\xEF\xBF\xBD" "b", 5},          // lone low surrogate
        ConversionCase{std::u16string{0xD800, u'b'}, "\xEF\xBF\xBD" "b", 5},          // lone high surrogate
        ConversionCase{std::u16string{u'a', 0xD800, 0}, "a", 5},                      // refused by the formatter
        ConversionCase{std::u16string{u'a', 0xD800, u'\n'}, "a", 5},
        ConversionCase{u"quiet\u00A0noinitrd", "quiet\xC2\xA0noinitrd", 16},
        ConversionCase{u"\"a b\"", "\"a b\"", 6}),
    [](const auto& info) { return case_name(info.param.units); });

TEST_F(LoadOptions, LongLinesAreCutBeforeTheLastBlankOutsideQuotes) {
  uint32_t size;
  EXPECT_EQ(convert(std::u16string(1023, u'x'), &size), std::string(1023, 'x'));
  EXPECT_EQ(size, 1024u);
  EXPECT_TRUE(fw.console.empty());

  EXPECT_EQ(convert(std::u16string(1024, u'x'), &size), "");
  EXPECT_EQ(size, 1u);
  EXPECT_NE(fw.console_text().find("ERROR: Command line is too long: truncated to 0 bytes"), std::string::npos);

  fw.console.clear();
  EXPECT_EQ(convert(std::u16string(500, u'a') + u" " + std::u16string(600, u'b')), std::string(500, 'a'));
  EXPECT_NE(fw.console_text().find("truncated to 500 bytes"), std::string::npos);

  // A blank between quotes is no cut point; a tab is one.
  EXPECT_EQ(convert(u"ab \"" + std::u16string(500, u'c') + u" " + std::u16string(600, u'd')), "ab");
  EXPECT_EQ(convert(u"ab\t" + std::u16string(1100, u'e')), "ab");

  EXPECT_EQ(convert(std::u16string(1019, u'f') + u"\U0001F600", &size).size(), 1023u);
  EXPECT_EQ(size, 1024u);
  fw.console.clear();
  EXPECT_EQ(convert(std::u16string(1020, u'f') + u"\U0001F600", &size), "");
  EXPECT_NE(fw.console_text().find("truncated to 0 bytes"), std::string::npos);

  // Far longer options than the limit are counted no further than the limit.
  EXPECT_EQ(convert(u"k " + std::u16string(100000, u'g')), "k");
}

TEST_F(LoadOptions, NoPoolMemoryGivesNoLineAndLeavesTheSize) {
  fw.set_load_options(u"quiet");
  fw.fail("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  uint32_t size = 77;
  EXPECT_EQ(convert_load_options(&fw.loaded_image, &size), nullptr);
  EXPECT_EQ(size, 77u);
}

}  // namespace
