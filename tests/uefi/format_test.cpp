// The formatter: every conversion, flag, width, precision and qualifier, the cut at
// the buffer's size, and UTF-16 to UTF-8.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "format_cases.hpp"
#include "uefi/console/format.hpp"
#include "uefi_test.hpp"

namespace {

// Formats into a buffer with ample room and returns the text for comparison with a literal.
template <typename... Args>
std::string fmt(const char* format, Args... args) {
  char buffer[512];
  int32_t n = format_snprintf(buffer, sizeof(buffer), format, args...);
  EXPECT_GE(n, 0);
  // Builds the string from the returned length and not up to the first NUL, so a zero byte printed
  // by "%c" is kept. The result counts the whole text even when it was cut, hence the bound of 511
  // stored bytes.
  return std::string(buffer, static_cast<size_t>(n) < sizeof(buffer) ? n : sizeof(buffer) - 1);
}

// A format with a single int argument. Unsigned, short and long conversions get the same int, so
// the formatter's own narrowing is what these cases exercise.
struct IntCase {
  const char* format;
  int value;
  const char* expected;
};

class FormatInt : public ::testing::TestWithParam<IntCase> {};

TEST_P(FormatInt, MatchesTheRules) {
  const IntCase& c = GetParam();
  EXPECT_EQ(fmt(c.format, c.value), c.expected) << c.format;
}

// Qualifiers keep the low bits: 0x18000 under "%hd" becomes 0x8000, which is -32768, and 0x1FF
// under "%hhd" becomes -1. A precision switches zero padding off, so "%05.3d" of 7 is "  007".
// Precision 0 prints no digits for the value 0 but keeps a requested sign. "%#x" of 0 gives "0x0",
// unlike standard C's "0", so the host library cannot serve as the reference for this case.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatInt,
    ::testing::Values(
        IntCase{"%.0hhu", 0, ""}, IntCase{"%.0hhu", 24, "24"}, IntCase{"%+.0d", 0, "+"},
        IntCase{"%#x", 0, "0x0"}, IntCase{"%#x", 255, "0xff"}, IntCase{"%#X", 255, "0XFF"},
        IntCase{"%#.0x", 0, ""}, IntCase{"%o", 8, "10"}, IntCase{"%#o", 8, "010"}, IntCase{"%#o", 0, "0"},
        IntCase{"%#.3o", 8, "010"}, IntCase{"%05d", -42, "-0042"}, IntCase{"%-5d|", 42, "42   |"},
        IntCase{"%5.3d", 7, "  007"}, IntCase{"%05.3d", 7, "  007"}, IntCase{"%+d", 5, "+5"},
        IntCase{"% d", 5, " 5"}, IntCase{"% +d", 5, "+5"}, IntCase{"%+u", 5, "5"}, IntCase{"% u", 5, "5"},
        IntCase{"%-05d", 3, "3    "}, IntCase{"%#08x", 0x1F, "0x00001f"}, IntCase{"%hd", 0x18000, "-32768"},
        IntCase{"%hu", 0x18000, "32768"}, IntCase{"%hhd", 0x1FF, "-1"}, IntCase{"%hhu", 0x1FF, "255"},
        IntCase{"%d", INT_MIN, "-2147483648"}, IntCase{"%i", -7, "-7"}, IntCase{"%u", -1, "4294967295"},
        IntCase{"%lx", -1, "ffffffff"}, IntCase{"%ld", -3, "-3"}, IntCase{"%x", 0xABCDEF, "abcdef"},
        IntCase{"%X", 0xABCDEF, "ABCDEF"}, IntCase{"%d", 0, "0"}, IntCase{"%.0d", 0, ""}, IntCase{"%5.0d|", 0, "     |"},
        IntCase{"%.5d", -12, "-00012"}, IntCase{"%08.3x", 0x1F, "     01f"}, IntCase{"%#5o", 8, "  010"},
        IntCase{"%#-8x|", 0x1F, "0x1f    |"}, IntCase{"%--5d|", 1, "1    |"}, IntCase{"%0-5d|", 1, "1    |"},
        IntCase{"%3d", 12345, "12345"}, IntCase{"%u", 1000000000, "1000000000"},
        IntCase{"%d", 99990000, "99990000"}, IntCase{"%d", 10000, "10000"}, IntCase{"%d", 9999, "9999"}),
    [](const auto& info) {
      // Several formats appear with more than one value, and test names must be unique, so the
      // value is part of the name. Names may contain just letters, digits and underscores, hence
      // the conversion.
      return case_name(info.param.format) + "_of_" + case_name(std::to_string(info.param.value));
    });

// Runs the shared table on the host. Each entry's print function carries its own arguments,
// because lists of different types cannot be kept in one array in any other simple form.
TEST(Format, ArgumentListLayout) {
  for (const FormatCase& c : format_argument_cases) {
    SCOPED_TRACE(c.format);
    char buffer[128];
    const int32_t n = c.print(buffer, sizeof(buffer));
    ASSERT_GE(n, 0);
    // A length below the buffer's size proves that nothing was cut and that reading n bytes stays
    // inside the buffer.
    ASSERT_LT(static_cast<size_t>(n), sizeof(buffer));
    EXPECT_EQ(std::string(buffer, n), c.expected);
  }
}

// The values sit on both sides of the 16-bit and 32-bit boundaries or have halves of all ones and
// all zeros, where a carry lost between the parts of a 64-bit number would change the decimal
// digits.
TEST(Format, DecimalOfEveryLimbPatternMatchesTheHostLibrary) {
  const unsigned long long values[] = {1,
                                       65535,
                                       65536,
                                       4294967295ull,
                                       4294967296ull,
                                       0xFFFF0000FFFF0000ull,
                                       0x0000FFFFFFFF0000ull,
                                       0xFFFFFFFFFFFFFFFEull,
                                       123456789012345678ull,
                                       9999999999999999999ull};
  for (unsigned long long v : values) EXPECT_EQ(fmt("%llu", v), std::to_string(v));
}

// The list supplies width first, then precision, then the value. A negative width means left
// alignment at its absolute value, so -4 gives "7   ". A negative precision counts as none given,
// which differs from 0.
TEST(Format, WidthAndPrecisionFromArguments) {
  EXPECT_EQ(fmt("%*d|", -4, 7), "7   |");
  EXPECT_EQ(fmt("%.*d", -1, 7), "7");
  EXPECT_EQ(fmt("%0.*d", -1, 7), "7");
  EXPECT_EQ(fmt("%0*d", 4, 7), "0007");
  EXPECT_EQ(fmt("%*.*d", 6, 3, 7), "   007");
  EXPECT_EQ(fmt("%.*s", 2, "abcdef"), "ab");
}

// A pointer prints as at least eight hex digits, and "#" adds the prefix outside those eight. The
// sign flag and the ll qualifier change nothing, and a width beyond eight fills with spaces.
TEST(Format, Pointers) {
  EXPECT_EQ(fmt("%p", reinterpret_cast<void*>(0x1234)), "00001234");
  EXPECT_EQ(fmt("%#p", reinterpret_cast<void*>(0x1234)), "0x00001234");
  EXPECT_EQ(fmt("%llp|", reinterpret_cast<void*>(0x1234)), "00001234|");
  EXPECT_EQ(fmt("%+p", reinterpret_cast<void*>(0xABCD)), "0000abcd");
  EXPECT_EQ(fmt("%10p|", reinterpret_cast<void*>(0x1)), "  00000001|");
}

// A null string prints "(null)" whole or not at all: precision 5 is too short for its six
// characters and gives nothing. Zero padding does not apply to strings. "%c" keeps the low byte,
// so 0x141 prints 'A', while "%lc" keeps 16 bits, so 0x1F600 becomes 0xF600 and its three UTF-8
// bytes. Precision does not cut a single wide character.
TEST(Format, StringsAndCharacters) {
  const char* none = nullptr;
  EXPECT_EQ(fmt("%s", none), "(null)");
  EXPECT_EQ(fmt("%.5s", none), "");
  EXPECT_EQ(fmt("%.6s", none), "(null)");
  EXPECT_EQ(fmt("%8s|", none), "  (null)|");
  EXPECT_EQ(fmt("%ls", static_cast<const char16_t*>(nullptr)), "(null)");
  EXPECT_EQ(fmt("%5c", 'A'), "    A");
  EXPECT_EQ(fmt("%-3s|", "ab"), "ab |");
  EXPECT_EQ(fmt("%05s", "ab"), "   ab");
  EXPECT_EQ(fmt("%.3s", "abcdef"), "abc");
  EXPECT_EQ(fmt("%.10s", "abc"), "abc");
  EXPECT_EQ(fmt("%c", 0x141), "A");
  EXPECT_EQ(fmt("%c", 0), std::string(1, '\0'));
  EXPECT_EQ(fmt("%lc", 0), "");
  EXPECT_EQ(fmt("%lc", 0x1F600), bytes_of({0xEF, 0x98, 0x80}));
  EXPECT_EQ(fmt("%.1lc", 0xE9), bytes_of({0xC3, 0xA9}));
  EXPECT_EQ(fmt("%-3lc|", 0xE9), bytes_of({0xC3, 0xA9, ' ', '|'}));
}

// Precision and width count UTF-8 bytes here, not characters, and a sequence is never split. The
// text takes 1 + 2 + 3 + 4 bytes, so a budget of 4 stops after 3 because the next character needs
// 3 more.
TEST(Format, Utf16ToUtf8WithBudgets) {
  const char16_t text[] = {0x48, 0xE9, 0x20AC, 0xD83D, 0xDE00, 0};
  std::string all = bytes_of({0x48, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80});
  EXPECT_EQ(fmt("%ls", text), all);
  EXPECT_EQ(fmt("%.3ls", text), all.substr(0, 3));
  EXPECT_EQ(fmt("%.4ls", text), all.substr(0, 3));
  EXPECT_EQ(fmt("%.6ls", text), all.substr(0, 6));
  EXPECT_EQ(fmt("%.9ls", text), all.substr(0, 6));  // the high surrogate needs more than 3 left
  EXPECT_EQ(fmt("%.10ls", text), all);
  EXPECT_EQ(fmt("%12ls|", text), "  " + all + "|");

  // A surrogate without its partner becomes U+FFFD, three bytes in UTF-8.
  const char16_t lone_low[] = {0xDC00, 0};
  EXPECT_EQ(fmt("%ls", lone_low), bytes_of({0xEF, 0xBF, 0xBD}));
  // The unit after an unpaired high surrogate is not consumed with it: the 'A' still appears.
  const char16_t lone_high[] = {0xD800, 0x41, 0};
  EXPECT_EQ(fmt("%ls", lone_high), bytes_of({0xEF, 0xBF, 0xBD, 0x41}));
  // The terminator follows the high surrogate directly. It must not be taken as the second half,
  // or the walk would run past the end of the string.
  const char16_t high_at_end[] = {0x41, 0xDBFF, 0};
  EXPECT_EQ(fmt("%ls", high_at_end), bytes_of({0x41, 0xEF, 0xBF, 0xBD}));
  // 0x7FF is the last character that takes two bytes and 0x800 the first that takes three.
  const char16_t two_bytes[] = {0x7FF, 0x800, 0};
  EXPECT_EQ(fmt("%ls", two_bytes), bytes_of({0xDF, 0xBF, 0xE0, 0xA0, 0x80}));
}

// The result is the length of the full text without its NUL, as with the standard snprintf, so a
// caller detects a cut by comparing it with the buffer's size.
TEST(Format, CutsAtTheBufferAndCountsTheWhole) {
  char buffer[8];
  std::memset(buffer, 'x', sizeof(buffer));
  EXPECT_EQ(format_snprintf(buffer, 4, "abcdef"), 6);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(buffer[4], 'x');

  std::memset(buffer, 'x', sizeof(buffer));
  // Size 0 leaves no room even for the NUL, so nothing may be written. That also makes a null
  // buffer valid for measuring: 5 digits and 3 letters give 8.
  EXPECT_EQ(format_snprintf(buffer, 0, "abcdef"), 6);
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(format_snprintf(nullptr, 0, "%d%s", 12345, "abc"), 8);

  // A multi-byte sequence is stored only when it and the NUL fit.
  const char16_t text[] = {0x41, 0xE9, 0};
  std::memset(buffer, 'x', sizeof(buffer));
  // 'A', the two bytes of U+00E9 and the NUL need 4 bytes. With 3 the sequence is left out and
  // zeros fill its place, but the result still counts it.
  EXPECT_EQ(format_snprintf(buffer, 3, "%ls", text), 3);
  EXPECT_EQ(std::string(buffer, 3), bytes_of({'A', 0, 0}));
  EXPECT_EQ(buffer[3], 'x');

  std::memset(buffer, 'x', sizeof(buffer));
  EXPECT_EQ(format_snprintf(buffer, 4, "%ls", text), 3);
  EXPECT_EQ(std::string(buffer, 4), bytes_of({'A', 0xC3, 0xA9, 0}));
}

// The text in a small buffer and the length reported for it.
struct Formatted {
  int32_t length;
  std::string stored;
};

// Keeps seven characters and the NUL while the length counts on, so texts of up to 2147483647
// bytes can be checked without memory to hold them.
template <typename... Args>
Formatted small(const char* format, Args... args) {
  char buffer[8];
  int32_t n = format_snprintf(buffer, sizeof(buffer), format, args...);
  return {n, buffer};
}

// Widths and precisions at the ends of the signed range, from "*" and from digit
// runs (which wrap as 32-bit values): the most negative width stands for the widest
// one, a negative precision for none.
TEST(Format, ExtremeWidthsAndPrecisions) {
  // Negating INT_MIN does not fit an int. The width becomes INT_MAX with left alignment, so the 7
  // comes first; the bar would pass the limit and is not counted.
  Formatted most_negative = small("%*d|", INT_MIN, 7);
  EXPECT_EQ(most_negative.length, INT_MAX);
  EXPECT_EQ(most_negative.stored, "7      ");
  // 2147483648 read into 32 bits is INT_MIN, so this has to behave exactly like the width given
  // through "*".
  Formatted wrapped = small("%2147483648d|", 7);
  EXPECT_EQ(wrapped.length, INT_MAX);
  EXPECT_EQ(wrapped.stored, "7      ");
  EXPECT_EQ(small("%-*s|", INT_MIN, "ab").length, INT_MAX);
  EXPECT_EQ(small("%*ls|", INT_MIN, u"ab").length, INT_MAX);

  EXPECT_EQ(fmt("%.*d|", INT_MIN, 7), "7|");
  EXPECT_EQ(fmt("%.2147483648d|", 7), "7|");
  EXPECT_EQ(fmt("%.*s|", INT_MIN, "ab"), "ab|");

  // The widest precision with a sign or a prefix that takes from a width of 0.
  Formatted signed_zeros = small("%+.*d", INT_MAX, 7);
  EXPECT_EQ(signed_zeros.length, INT_MAX);
  EXPECT_EQ(signed_zeros.stored, "+000000");
  Formatted prefixed_zeros = small("%#.*x", INT_MAX, 7);
  EXPECT_EQ(prefixed_zeros.length, INT_MAX);
  EXPECT_EQ(prefixed_zeros.stored, "0x00000");
}

// The reported length has to fit a signed 32-bit result: the text ends where it
// would pass 2147483647 bytes, and nothing after that point is produced or counted.
TEST(Format, TheCountStopsAtTheLargestLength) {
  EXPECT_EQ(small("%2147483647d", 1).length, INT_MAX);
  EXPECT_EQ(small("%2147483647dX%d", 1, 2).length, INT_MAX);
  EXPECT_EQ(small("%*d%*d", INT_MAX, 1, INT_MAX, 2).length, INT_MAX);
  // The padded number leaves room for a single byte, so 'a' is counted and "bc" is not.
  EXPECT_EQ(small("%2147483646d%s", 1, "abc").length, INT_MAX);
  // A UTF-8 sequence that would cross the limit is not produced, and the walk ends.
  EXPECT_EQ(small("%2147483646d%ls", 1, u"\u00e9\u00e9").length, INT_MAX);
  // One byte less of padding lets the first two-byte sequence end exactly at the limit; the second
  // is dropped.
  EXPECT_EQ(small("%2147483645d%ls", 1, u"\u00e9\u00e9").length, INT_MAX);
  // Left alignment puts the digit at the front, where the small buffer can show it. The three
  // bytes of the euro sign do not fit the one byte left, yet the length still ends at INT_MAX.
  Formatted left = small("%-2147483646d%ls", 1, u"\u20ac");
  EXPECT_EQ(left.length, INT_MAX);
  EXPECT_EQ(left.stored, "1      ");
}

// After a conversion it does not know, the formatter cannot tell how much of the argument list to
// skip, so it stops there and keeps the text before it. An unfinished one such as "%" or "%-5" at
// the end acts the same, and "%n" stores nothing through its argument.
TEST(Format, UnknownConversionsEndTheText) {
  EXPECT_EQ(fmt("%d%q%d", 1, 2), "1");
  EXPECT_EQ(fmt("100%%"), "100%");
  EXPECT_EQ(fmt("ab%"), "ab");
  EXPECT_EQ(fmt("a%-5"), "a");
  EXPECT_EQ(fmt("%n%d", 1), "");
  EXPECT_EQ(fmt("%f", 1), "");
  // Only the qualifier l makes a string UTF-16; ll leaves it 8-bit.
  EXPECT_EQ(fmt("%lls|", "x"), "x|");
}

}  // namespace
