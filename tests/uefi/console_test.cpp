// Console output: levels and their thresholds, the prefix, the cut at 255 bytes, UTF-8
// to UTF-16 with CR before LF, the 126-unit pieces, and the key wait.
#include <string>

#include "uefi/console.hpp"
#include "uefi_test.hpp"

namespace {

// Adds nothing to UefiTest; it gives the plain tests a suite name of their own beside the two
// parameterised ones.
class Console : public UefiTest {};

// A value for console_level and, for each kind of message, whether it must appear at that value.
struct LevelCase {
  int32_t console_level;
  bool error, warning, info, debug;
};

class ConsoleLevels : public UefiTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(ConsoleLevels, ShowOnlyLevelsBelowTheThreshold) {
  const LevelCase& c = GetParam();
  console_level = c.console_level;
  // Clears the captured output first, so each answer concerns one message. The message is used as
  // the format string itself and must not contain a percent sign. A return of 0 has to go together
  // with no output.
  auto shown = [&](const char* message) {
    fw.console.clear();
    int32_t n = console_printf(message);
    EXPECT_EQ(n == 0, fw.console.empty());
    return !fw.console.empty();
  };
  EXPECT_EQ(shown(CONSOLE_ERROR "e\n"), c.error);
  EXPECT_EQ(shown(CONSOLE_WARNING "w\n"), c.warning);
  EXPECT_EQ(shown(CONSOLE_INFO "i\n"), c.info);
  EXPECT_EQ(shown(CONSOLE_DEBUG "d\n"), c.debug);
}

// The comparison is strict: at 4 errors show but warnings do not, at 7 debug messages are still
// hidden. googletest accepts only letters, digits and underscores in these names, so a negative
// level would need another naming scheme.
INSTANTIATE_TEST_SUITE_P(Thresholds, ConsoleLevels,
                         ::testing::Values(LevelCase{7, true, true, true, false},   // the image's start
                                           LevelCase{4, true, false, false, false},  // "quiet"
                                           LevelCase{10, true, true, true, true},    // "efi=debug"
                                           LevelCase{0, false, false, false, false}),
                         [](const auto& info) { return "level_" + std::to_string(info.param.console_level); });

TEST_F(Console, LevelMessagesGetThePrefixAndLoseTheirTwoBytes) {
  // 16 is "ERROR: " (7) plus "Failed 3" and its line feed (9). The two level bytes, the "EFI stub:
  // " prefix and the added CR are not counted.
  EXPECT_EQ(console_printf(CONSOLE_ERROR "Failed %d\n", 3), 16);
  EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Failed 3\r\n");
  EXPECT_EQ(fw.console_writes.size(), 2u);  // the prefix is a write of its own
}

TEST_F(Console, TextsWithoutALevelShowWithoutThePrefixAtEveryOptionLevel) {
  for (int32_t level : {4, 7, 10}) {
    console_level = level;
    fw.console.clear();
    console_printf("mode %d\n", level);
    EXPECT_EQ(fw.console_text(), "mode " + std::to_string(level) + "\r\n");
    fw.console.clear();
    console_printf(CONSOLE_CONTINUE "more");
    EXPECT_EQ(fw.console_text(), "more");
    fw.console.clear();
    // The literal is split because a hex escape takes in all hex digits that follow; joined, the 9
    // would become part of the escape.
    console_printf("\x01" "9odd");  // not a level digit: printed whole, 0x01 included
    EXPECT_EQ(fw.console_text(), "\x01" "9odd");
  }
  // Texts without a level are not exempt from the threshold: they show at 4, 7 and 10, but -1
  // hides them and the call returns 0.
  console_level = -1;
  fw.console.clear();
  EXPECT_EQ(console_printf("hidden"), 0);
  EXPECT_TRUE(fw.console.empty());
}

TEST_F(Console, MessagesOver255BytesAreCutAndMarked) {
  std::string exact(255, 'a');
  EXPECT_EQ(console_printf("%s", exact.c_str()), 255);
  EXPECT_EQ(fw.console_text(), exact);

  fw.console.clear();
  std::string longer(256, 'b');
  // -1 reports the cut, not a lack of output: the first 255 bytes and the marker are still
  // written.
  EXPECT_EQ(console_printf("%s", longer.c_str()), -1);
  EXPECT_EQ(fw.console_text(), std::string(255, 'b') + "[Message truncated]\r\n");

  fw.console.clear();
  std::string message = std::string(300, 'c');
  // The level's two bytes do not use up the limit; if they did, 253 letters would remain instead
  // of 255.
  EXPECT_EQ(console_printf(CONSOLE_INFO "%s", message.c_str()), -1);
  EXPECT_EQ(fw.console_text(), "EFI stub: " + std::string(255, 'c') + "[Message truncated]\r\n");
}

// Input bytes and the exact UTF-16 units the firmware must receive for them.
struct Utf8Case {
  std::string text;
  std::u16string units;
};

class ConsoleUtf8 : public UefiTest, public ::testing::WithParamInterface<Utf8Case> {};

TEST_P(ConsoleUtf8, BecomesUtf16) {
  console_write_text(GetParam().text.c_str());
  EXPECT_EQ(fw.console, GetParam().units);
}

// A valid sequence becomes one character, or a surrogate pair above U+FFFF. In an invalid one each
// byte turns into a unit of its own, so nothing is dropped: ED A0 80 would decode to U+D800, a
// surrogate, and comes out as three units. A CR is put before every line feed without a look at
// what precedes it, hence the doubled CR for "a\r\n".
INSTANTIATE_TEST_SUITE_P(
    Sequences, ConsoleUtf8,
    ::testing::Values(Utf8Case{"a\nb", u"a\r\nb"}, Utf8Case{"a\r\n", u"a\r\r\n"},
                      Utf8Case{"\xC3\xA9", u"\u00E9"}, Utf8Case{"\xF0\x9F\x98\x80", u"\U0001F600"},
                      Utf8Case{"\xE0\x80\x80", std::u16string{0xE0, 0x80, 0x80}},            // overlong
                      Utf8Case{"\xED\xA0\x80", std::u16string{0xED, 0xA0, 0x80}},            // a surrogate
                      Utf8Case{"\xC1\xBF", std::u16string{0xC1, 0xBF}},                      // overlong 2-byte
                      Utf8Case{"\xF4\x90\x80\x80", std::u16string{0xF4, 0x90, 0x80, 0x80}},  // above U+10FFFF
                      Utf8Case{"x\xC3", std::u16string{'x', 0xC3}},                          // cut at the end
                      Utf8Case{"\xE2\x82" "A", std::u16string{0xE2, 0x82, 'A'}},             // cut by a letter
                      Utf8Case{"\x80\xFF", std::u16string{0x80, 0xFF}},
                      Utf8Case{"\xE2\x82\xAC!", u"\u20AC!"}, Utf8Case{"", u""}),
    [](const auto& info) { return case_name(info.param.text); });

TEST_F(Console, LongTextsGoOutIn126UnitPieces) {
  // 200 units split into 126 and 74.
  console_write_text(std::string(200, 'x').c_str());
  ASSERT_EQ(fw.console_writes.size(), 2u);
  EXPECT_EQ(fw.console_writes[0].size(), 126u);
  EXPECT_EQ(fw.console_writes[1].size(), 74u);

  // A line feed that lands at the limit brings its CR along: 127 units in one piece.
  fw.console_writes.clear();
  // 125 letters leave room for one unit, but CR and LF are not separated: 125 + 2 = 127. With the
  // terminating NUL a piece therefore needs room for 128 units.
  console_write_text((std::string(125, 'y') + "\n" + "z").c_str());
  ASSERT_EQ(fw.console_writes.size(), 2u);
  EXPECT_EQ(fw.console_writes[0].size(), 127u);
  EXPECT_EQ(fw.console_writes[1], u"z");

  fw.console_writes.clear();
  fw.console.clear();
  std::string emojis;
  // Each emoji is four bytes of input and two units of output, so 100 of them make the 200 units
  // checked at the end.
  for (int i = 0; i < 100; i++) emojis += "\xF0\x9F\x98\x80";
  console_write_text(emojis.c_str());
  for (const std::u16string& piece : fw.console_writes) EXPECT_LE(piece.size(), 127u);
  EXPECT_EQ(fw.console.size(), 200u);
}

TEST_F(Console, KeyWaitArmsTheTimerAndReadsTheKey) {
  EfiInputKey key{};
  fw.key = {0, u'k'};
  // Index 0 stands for the key event and 1 for the timer, as the timeout below shows.
  fw.wait_index = 0;
  // The timeout is given in microseconds: 10000000 is 10 s, and the timer gets ten times that
  // number.
  EXPECT_EQ(wait_key_or_timeout(10000000, &key), EFI_SUCCESS);
  EXPECT_EQ(key.UnicodeChar, u'k');
  auto timer = fw.calls_of("SetTimer");
  ASSERT_EQ(timer.size(), 1u);
  EXPECT_EQ(timer[0].a, TimerRelative);
  EXPECT_EQ(timer[0].b, 100000000u);  // 10 s in 100 ns units
  EXPECT_EQ(fw.calls_of("CloseEvent").size(), 1u);

  fw.wait_index = 1;
  EXPECT_EQ(wait_key_or_timeout(5, &key), EFI_TIMEOUT);
  fw.wait_index = 0;
  // On a 32-bit platform this is EFI_NOT_READY. A failed key read is passed on unchanged.
  fw.read_key_result = 0x80000006;
  EXPECT_EQ(wait_key_or_timeout(5, &key), 0x80000006u);
  // The call record is not cleared in between: three waits, three closed timers, whether they
  // ended in a key, a timeout or an error.
  EXPECT_EQ(fw.calls_of("CloseEvent").size(), 3u);
}

TEST_F(Console, KeyWaitFailuresCloseTheTimerOnceItExists) {
  EfiInputKey key{};
  // No event came into being, so there is none to close.
  fw.fail("CreateEvent", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(wait_key_or_timeout(5, &key), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(fw.calls_of("CloseEvent").size(), 0u);

  fw.fail("SetTimer", 1, EFI_INVALID_PARAMETER);
  EXPECT_EQ(wait_key_or_timeout(5, &key), EFI_INVALID_PARAMETER);
  fw.fail("WaitForEvent", 1, EFI_UNSUPPORTED);
  EXPECT_EQ(wait_key_or_timeout(5, &key), EFI_UNSUPPORTED);
  // One close for the failed SetTimer and one for the failed WaitForEvent; both came after the
  // event existed.
  EXPECT_EQ(fw.calls_of("CloseEvent").size(), 2u);

  fw.system_table.ConIn = nullptr;
  EXPECT_EQ(wait_key_or_timeout(5, &key), EFI_UNSUPPORTED);
  // The three earlier waits account for all these calls, the failed one included. Without a
  // console input the function returns before it creates a timer.
  EXPECT_EQ(fw.calls_of("CreateEvent").size(), 3u);
}

}  // namespace
