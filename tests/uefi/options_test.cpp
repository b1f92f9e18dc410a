// The boot-option grammar over a table of command lines, the argument splitter, the
// list test, and the number readers.
#include <cstring>
#include <string>
#include <vector>

#include "uefi/options/options.hpp"
#include "uefi_test.hpp"

namespace {

// Runs whole command lines through parse_boot_options and compares the globals it sets, then calls
// the helpers on their own. Each OptionCase pairs a line with the expected value of all four
// globals, so a case also proves that options it does not name keep their defaults, level 7 and 0.
// The parser tests run on the fixture's fake firmware because the parser takes pool memory; the
// splitter, list and number tests need no firmware.
struct OptionCase {
  std::string line;
  int32_t level;
  int noinitrd;
  int novamap;
  int pci_dma_off;
};

class BootOptions : public UefiTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(BootOptions, SetTheFlags) {
  const OptionCase& c = GetParam();
  ASSERT_EQ(parse_boot_options(c.line.c_str()), EFI_SUCCESS);
  EXPECT_EQ(console_level, c.level);
  EXPECT_EQ(opt_noinitrd, c.noinitrd);
  EXPECT_EQ(opt_novamap, c.novamap);
  EXPECT_EQ(opt_disable_early_pci_dma, c.pci_dma_off);
  EXPECT_EQ(fw.live_pool_buffers(), 0u);  // the parser's copy is released
  EXPECT_TRUE(fw.console.empty());        // the parser has no messages
}

// The efi= cases show that an efi= list replaces the result of the one before: efi=novamap
// efi=debug ends with novamap 0, and an empty efi= clears it, while efi without an equals sign
// leaves it at 1. For console_level the last option wins, so efi=debug quiet gives 4. A
// no_disable_early_pci_dma wins in either position. Parsing ends at a bare --, but --=1 is an
// ordinary argument. In the last two cases noinitrd starts at offset 1016 or 1015 and takes 8
// bytes, so 1023 bytes cut its final d or just hold it.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, BootOptions,
    ::testing::Values(
        OptionCase{"", 7, 0, 0, 0}, OptionCase{"   ", 7, 0, 0, 0}, OptionCase{"nokaslr", 7, 0, 0, 0},
        OptionCase{"quiet", 4, 0, 0, 0}, OptionCase{"noinitrd", 7, 1, 0, 0},
        OptionCase{"efi=novamap efi=debug", 10, 0, 0, 0}, OptionCase{"efi=debug,novamap", 10, 0, 1, 0},
        OptionCase{"quiet efi=debug", 10, 0, 0, 0}, OptionCase{"efi=debug quiet", 4, 0, 0, 0},
        OptionCase{"efi=xnovamap", 7, 0, 0, 0}, OptionCase{"efi=novamapx", 7, 0, 0, 0},
        OptionCase{"efi=,novamap,", 7, 0, 1, 0}, OptionCase{"EFI=novamap", 7, 0, 0, 0},
        OptionCase{"efi=NOVAMAP", 7, 0, 0, 0}, OptionCase{"efi=nochunk", 7, 0, 0, 0},
        OptionCase{"efi=disable_early_pci_dma", 7, 0, 0, 1},
        OptionCase{"efi=disable_early_pci_dma,no_disable_early_pci_dma", 7, 0, 0, 0},
        OptionCase{"efi=no_disable_early_pci_dma,disable_early_pci_dma", 7, 0, 0, 0},
        OptionCase{"efi=disable_early_pci_dma efi=debug", 10, 0, 0, 1}, OptionCase{"efi=novamap efi", 7, 0, 1, 0},
        OptionCase{"efi=novamap efi=", 7, 0, 0, 0}, OptionCase{"-- quiet", 7, 0, 0, 0},
        OptionCase{"noinitrd -- quiet", 7, 1, 0, 0}, OptionCase{"--=1 quiet", 4, 0, 0, 0},
        OptionCase{"quiet=0", 4, 0, 0, 0}, OptionCase{"\"quiet\"", 4, 0, 0, 0},
        OptionCase{"\"efi=novamap\"", 7, 0, 1, 0}, OptionCase{"efi=\"novamap\"", 7, 0, 1, 0},
        OptionCase{"efi=\"debug novamap\"", 7, 0, 0, 0}, OptionCase{"=quiet", 7, 0, 0, 0},
        OptionCase{"x=\"a b quiet", 7, 0, 0, 0}, OptionCase{"a\"b c\"d quiet", 4, 0, 0, 0},
        OptionCase{"quiet\tnoinitrd", 4, 1, 0, 0}, OptionCase{"quiet\xC2\xA0noinitrd", 7, 1, 0, 0},
        OptionCase{"  \t quiet \r\n noinitrd  ", 4, 1, 0, 0}, OptionCase{"video=vesa video quiet", 4, 0, 0, 0},
        OptionCase{"video=efifb:list,auto quiet", 4, 0, 0, 0}, OptionCase{"quiet\"", 7, 0, 0, 0},
        OptionCase{"\"", 7, 0, 0, 0}, OptionCase{"\"\" quiet", 4, 0, 0, 0},
        OptionCase{"root=/dev/vda1 console=ttyAMA0 efi=debug", 10, 0, 0, 0},
        // Only the first 1023 bytes are parsed: an option that straddles byte 1023 is seen cut.
        OptionCase{std::string(1015, 'a') + " noinitrd", 7, 0, 0, 0},
        OptionCase{std::string(1014, 'a') + " noinitrd", 7, 1, 0, 0}),
    [](const auto& info) { return case_name(info.param.line); });

// Without its working copy the parser returns the pool's status before it touches a flag, so
// neither quiet nor noinitrd takes effect.
TEST_F(UefiTest, ParserWithoutPoolMemoryChangesNothing) {
  fw.fail("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(parse_boot_options("quiet noinitrd"), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(console_level, 7);
  EXPECT_EQ(opt_noinitrd, 0);
  EXPECT_EQ(parse_boot_options(nullptr), EFI_SUCCESS);
}

struct SplitCase {
  std::string text;
  std::vector<std::pair<std::string, std::string>> args;  // value "<none>" when absent
};

class SplitParam : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitParam, CutsArgumentsInPlace) {
  std::vector<char> text(GetParam().text.begin(), GetParam().text.end());
  text.push_back(0);
  std::vector<std::pair<std::string, std::string>> got;
  // Blanks are skipped only once, before the first argument, so split_param has to return the
  // start of the next argument or the final zero.
  for (char* p = skip_blanks(text.data()); *p != 0;) {
    char* param;
    char* value;
    p = split_param(p, &param, &value);
    got.push_back({param, value != nullptr ? value : "<none>"});
  }
  EXPECT_EQ(got, GetParam().args);
}

// An equals sign in first place belongs to the name, so ==x splits at the second one into = and x.
// Quotes keep blanks together but do not hide an equals sign. A closing quote is dropped only if
// the argument or its value opened with one, so k=v" keeps it.
INSTANTIATE_TEST_SUITE_P(
    Arguments, SplitParam,
    ::testing::Values(SplitCase{"a=b=c", {{"a", "b=c"}}}, SplitCase{"=x", {{"=x", "<none>"}}},
                      SplitCase{"==x", {{"=", "x"}}}, SplitCase{"a\"b c\"d", {{"a\"b c\"d", "<none>"}}},
                      SplitCase{"\"a b\" c", {{"a b", "<none>"}, {"c", "<none>"}}},
                      SplitCase{"k=\"v w\" z", {{"k", "v w"}, {"z", "<none>"}}},
                      SplitCase{"k=v\"", {{"k", "v\""}}}, SplitCase{"k=\"", {{"k", ""}}},
                      SplitCase{"\"k=v\"", {{"k", "v"}}}, SplitCase{"x=\"a b", {{"x", "a b"}}},
                      SplitCase{"\"", {{"", "<none>"}}}, SplitCase{"a= b", {{"a", ""}, {"b", "<none>"}}},
                      SplitCase{"k\"=\"v", {{"k\"", "v"}}}),
    [](const auto& info) { return case_name(info.param.text); });

TEST(ListHasItem, MatchesWholeElementsOnly) {
  EXPECT_EQ(list_has_item("novamap", "novamap"), 1);
  EXPECT_EQ(list_has_item("a,novamap,b", "novamap"), 1);
  EXPECT_EQ(list_has_item(",,novamap", "novamap"), 1);
  EXPECT_EQ(list_has_item("novamapx", "novamap"), 0);
  EXPECT_EQ(list_has_item("xnovamap", "novamap"), 0);
  EXPECT_EQ(list_has_item("nova", "novamap"), 0);
  // The item is the tail of this element; a match here would let the negated option switch on the
  // one it negates.
  EXPECT_EQ(list_has_item("no_disable_early_pci_dma", "disable_early_pci_dma"), 0);
  EXPECT_EQ(list_has_item("", "novamap"), 0);
  EXPECT_EQ(list_has_item(",", "novamap"), 0);
}

TEST(CharClassTable, HoldsTheClassesOfEveryByte) {
  EXPECT_EQ(char_class(' '), 0xA0);
  for (int c = 0x09; c <= 0x0D; c++) EXPECT_EQ(char_class(static_cast<char>(c)), 0x28) << c;
  EXPECT_EQ(char_class('A'), 0x41);
  EXPECT_EQ(char_class('g'), 0x02);
  EXPECT_EQ(char_class('7'), 0x04);
  EXPECT_EQ(char_class('\0'), 0x08);
  EXPECT_EQ(char_class('\x7F'), 0x08);
  EXPECT_EQ(char_class('~'), 0x10);
  // Where char is signed this byte is negative, so the lookup must go through an unsigned index to
  // reach the upper half of the table.
  EXPECT_EQ(char_class('\xA0'), 0xA0);
  EXPECT_EQ(char_class('\xD7'), 0x10);
  EXPECT_EQ(char_class('\xDF'), 0x02);
  EXPECT_EQ(char_class('\xC0'), 0x01);
  for (int c = 0x80; c <= 0x9F; c++) EXPECT_EQ(char_class(static_cast<char>(c)), 0) << c;
  int blanks = 0;
  for (int c = 0; c < 256; c++) blanks += char_is_blank(static_cast<char>(c));
  EXPECT_EQ(blanks, 7);
}

// A leading 0 selects octal, so 08 stops after the 0. 0x counts as a prefix only before a hex
// digit, which leaves 0xg as a 0 of length 1. Length 0 means no digit was found.
TEST(Numbers, UnsignedWithAutomaticBase) {
  struct {
    const char* text;
    uint64_t value;
    size_t length;
  } cases[] = {{"123", 123, 3},   {"0x1F", 31, 4},   {"0XfF", 255, 4}, {"017", 15, 3}, {"08", 0, 1},
               {"0", 0, 1},       {"0xg", 0, 1},     {"", 0, 0},       {"z", 0, 0},    {"12ab", 12, 2},
               {"18446744073709551616", 0, 20},  // no overflow test: wraps
               {"0x123456789abcdef0", 0x123456789abcdef0ull, 18}};
  for (const auto& c : cases) {
    const char* end;
    EXPECT_EQ(parse_unsigned(c.text, &end), c.value) << c.text;
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.length) << c.text;
  }
  EXPECT_EQ(parse_signed("-0x10", nullptr), -16);
  // The value is cut to 32 bits, and 0xFFFFFFFF read as signed is -1.
  EXPECT_EQ(parse_signed("4294967295", nullptr), -1);
}

// Suffixes work in either case and end is left behind them; x is not a suffix, so 0x10x stops
// there with 16.
TEST(Numbers, SizesWithSuffixes) {
  const char* end;
  EXPECT_EQ(parse_size_with_suffix("4K", &end), 4096u);
  EXPECT_EQ(*end, 0);
  EXPECT_EQ(parse_size_with_suffix("2m,", &end), 2u << 20);
  EXPECT_EQ(*end, ',');
  EXPECT_EQ(parse_size_with_suffix("1G", nullptr), 1ull << 30);
  EXPECT_EQ(parse_size_with_suffix("3t", nullptr), 3ull << 40);
  EXPECT_EQ(parse_size_with_suffix("1P", nullptr), 1ull << 50);
  EXPECT_EQ(parse_size_with_suffix("1e", nullptr), 1ull << 60);
  EXPECT_EQ(parse_size_with_suffix("0x10x", &end), 16u);
  EXPECT_EQ(*end, 'x');
}

std::vector<int32_t> int_list(const char* text, int32_t capacity, std::string* rest = nullptr) {
  std::vector<char> buffer(text, text + std::strlen(text) + 1);
  // Slot 0 receives the count and the capacity includes that slot, so one element is needed even
  // at capacity 0. The -999 filler makes unwritten entries stand out.
  std::vector<int32_t> values(capacity > 0 ? capacity : 1, -999);
  char* after = take_int_list(buffer.data(), capacity, values.data());
  if (rest) *rest = after;
  return values;
}

TEST(Numbers, IntListsWithRanges) {
  std::vector<int32_t> v = int_list("1-4,9", 8);
  EXPECT_EQ(std::vector<int32_t>(v.begin(), v.begin() + 6), (std::vector<int32_t>{5, 1, 2, 3, 4, 9}));
  v = int_list("2-2", 4);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[1], 2);
  EXPECT_EQ(int_list("5-3", 4)[0], 0);
  // The first minus is a sign, the second the range mark and the third a sign again: -2 to -1,
  // then 7.
  v = int_list("-2--1,7", 5);
  EXPECT_EQ(std::vector<int32_t>(v.begin(), v.begin() + 4), (std::vector<int32_t>{3, -2, -1, 7}));
  // Past the capacity the range is still counted.
  v = int_list("1-100", 4);
  // 99 is the range without its upper end 100, while only the three values that fit behind the
  // count are stored.
  EXPECT_EQ(v[0], 99);
  EXPECT_EQ(std::vector<int32_t>(v.begin() + 1, v.end()), (std::vector<int32_t>{1, 2, 3}));
  // Without capacity the values are only counted.
  EXPECT_EQ(int_list("1,2,3", 0)[0], 3);
  EXPECT_EQ(int_list("0-1000,1", 0)[0], 1002);
  std::string rest;
  int_list("1,2 tail", 8, &rest);
  EXPECT_EQ(rest, " tail");
  EXPECT_EQ(int_list("", 8)[0], 0);
  EXPECT_EQ(int_list("x", 8)[0], 0);
}

TEST(Numbers, IntItems) {
  char text[] = "-5,7-";
  char* p = text;
  int32_t value = 0;
  // The result tells what follows the number: 2 for a comma, which is consumed, and 3 for a minus,
  // which is left in place.
  EXPECT_EQ(take_int_item(&p, &value), 2);
  EXPECT_EQ(value, -5);
  EXPECT_EQ(take_int_item(&p, &value), 3);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(*p, '-');
  char empty[] = "";
  p = empty;
  EXPECT_EQ(take_int_item(&p, nullptr), 0);
  EXPECT_EQ(take_int_item(nullptr, nullptr), 0);
  char none[] = "q";
  p = none;
  value = 42;
  EXPECT_EQ(take_int_item(&p, &value), 0);
  EXPECT_EQ(value, 0);  // stored even when no digit was read
  unused_option_flag = 0;
  EXPECT_EQ(unused_flag_query(), 1);
}

}  // namespace
