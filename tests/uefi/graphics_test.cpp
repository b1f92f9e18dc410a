// The graphics step against fake outputs: which output is chosen, which mode each
// request leads to, the listing, and every failure with what it gives back.
#include <string>
#include <vector>

#include "fakes/fake_graphics.hpp"
#include "uefi/graphics/graphics.hpp"
#include "uefi/options/options.hpp"
#include "uefi_test.hpp"

namespace {

constexpr uint32_t rgb = PixelRedGreenBlueReserved8BitPerColor;
constexpr uint32_t bgr = PixelBlueGreenRedReserved8BitPerColor;
// The top bit marks an error in a 32-bit EFI status, so this value differs from the success that
// the other calls report.
constexpr EfiStatus device_error = 0x80000007;

// The masks matter only together with PixelBitMask; the other formats fix their own layout, so
// most modes leave them empty.
FakeMode m(uint32_t width, uint32_t height, uint32_t format = bgr, EfiPixelBitmask masks = {}) {
  return {width, height, format, masks, 0};
}

// EDK2's ramfb: three BGR modes, 800x600 current.
std::vector<FakeMode> ramfb_modes() { return {m(640, 480), m(800, 600), m(1024, 768)}; }

// Runs the graphics step alone, without the rest of the boot road. A test adds outputs, calls
// run() with an optional request, then reads the record, the console and the call log.
class Graphics : public UefiTest {
 protected:
  // Plays the caller's part: it parses the request, asks for the handle size with a null buffer
  // and passes that size on. The log is cleared in between, so tests count only the calls made by
  // the step itself. A null efifb leaves the request as the fixture set it up.
  EfiStatus run(const char* efifb = nullptr) {
    if (efifb != nullptr) parse_efifb_option(efifb);
    EfiUintn bytes = 0;
    fw.boot.LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &bytes, nullptr);
    fw.calls.clear();
    return init_framebuffer_record(&record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, bytes + extra_handle_bytes);
  }
  std::string text() const { return fw.console_text(); }

  FakeGraphics graphics{fw};
  FramebufferRecord record{};
  // Added to the size passed to the step, to imitate a byte count that is not a whole number of
  // handles.
  EfiUintn extra_handle_bytes = 0;
};

TEST_F(Graphics, KeepsTheCurrentModeWithoutARequest) {
  FakeOutput& output = graphics.add_output(ramfb_modes(), 1, true, 0x7F000000);
  ASSERT_EQ(run(), EFI_SUCCESS);
  // The current mode's information comes with the output itself, so keeping that mode needs
  // neither QueryMode nor SetMode.
  EXPECT_TRUE(output.set_mode_calls.empty());
  EXPECT_TRUE(output.query_calls.empty());
  EXPECT_EQ(+record.screen_width, 800);
  EXPECT_EQ(+record.screen_height, 600);
  EXPECT_EQ(+record.base_low, 0x7F000000u);
  // 800 pixels of 4 bytes each give 3200 bytes per line.
  EXPECT_EQ(+record.line_bytes, 3200);
  EXPECT_EQ(fw.live_pool_buffers(), 0u) << "the handle buffer is given back";
  EXPECT_TRUE(fw.console.empty());
  const std::vector<FakeCall> pools = fw.calls_of("AllocatePool");
  ASSERT_EQ(pools.size(), 1u);
  EXPECT_EQ(pools[0].a, sizeof(EfiHandle));
  EXPECT_EQ(pools[0].c, static_cast<uint64_t>(EfiLoaderData));
}

// Which output is described: by marker first, then by order; unusable ones never.
TEST_F(Graphics, PrefersTheConsoleOutputEvenWhenItComesLater) {
  graphics.add_output({m(640, 480)}, 0, false);
  graphics.add_output({m(1024, 768)}, 0, true);
  ASSERT_EQ(run(), EFI_SUCCESS);
  EXPECT_EQ(+record.screen_width, 1024);
}

// The first two outputs are passed over, one for its format and one for lacking the protocol. Of
// the two usable ones left, the earlier must win, so the last is there to catch a choice that
// keeps overwriting its result.
TEST_F(Graphics, WithoutAMarkerTakesTheFirstUsableOutput) {
  graphics.add_output({m(320, 200, PixelBltOnly)}, 0, false);
  graphics.add_output({m(640, 480)}, 0, false).offers_protocol = false;
  graphics.add_output({m(800, 600)}, 0, false);
  graphics.add_output({m(1024, 768)}, 0, false);
  ASSERT_EQ(run(), EFI_SUCCESS);
  EXPECT_EQ(+record.screen_width, 800);
}

// The marker only ranks usable outputs, so it cannot rescue one without a framebuffer.
TEST_F(Graphics, NeverTakesABltOnlyOutputEvenWithTheMarker) {
  graphics.add_output({m(1024, 768, PixelBltOnly)}, 0, true);
  graphics.add_output({m(640, 480, rgb)}, 0, false);
  ASSERT_EQ(run(), EFI_SUCCESS);
  EXPECT_EQ(+record.screen_width, 640);
}

// The format is compared as a signed number against an upper limit only. 7 lies above PixelBitMask
// and is refused, while 0xFFFFFFFF reads as -1 and passes. Both outputs carry the marker, so the
// format alone decides.
TEST_F(Graphics, PixelFormatsAboveBitMaskAreUnusableAndNegativeOnesAreNot) {
  graphics.add_output({m(1024, 768, 7)}, 0, true);
  graphics.add_output({m(640, 480, 0xFFFFFFFF)}, 0, true);
  ASSERT_EQ(run(), EFI_SUCCESS);
  EXPECT_EQ(+record.screen_width, 640);
}

TEST_F(Graphics, NoUsableOutputIsNotFoundWithoutAWord) {
  graphics.add_output({m(1024, 768, PixelBltOnly)}, 0, true);
  graphics.add_output({m(640, 480)}, 0, false).offers_protocol = false;
  EXPECT_EQ(run("auto"), EFI_NOT_FOUND);
  EXPECT_TRUE(fw.console.empty());
  EXPECT_EQ(fw.live_pool_buffers(), 0u);
  // The request is not acted on before an output has been chosen, so auto asks about no mode here.
  EXPECT_TRUE(fw.calls_of("QueryMode").empty());
  // The record must stay all zero when no output is found, so that no half-filled description is
  // left behind.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&record), 64), std::string(64, '\0'));
}

TEST_F(Graphics, HandleBufferFailures) {
  graphics.add_output(ramfb_modes(), 1, true);
  fw.fail("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(run(), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(fw.calls_of("LocateHandle").empty());

  // The fake's count goes on across runs and is not reset by clearing the log. The first run made
  // one call, its size query, and stopped at the failed allocation. The second run's size query is
  // call 2, so call 3 is the one that fetches the handles into the buffer.
  fw.fail("LocateHandle", 3, device_error);
  EXPECT_EQ(run(), device_error);
  EXPECT_EQ(fw.live_pool_buffers(), 0u);
  EXPECT_TRUE(fw.console.empty());
}

TEST_F(Graphics, ARemainderOfTheHandleBytesIsIgnored) {
  graphics.add_output({m(640, 480)}, 0, false);
  graphics.add_output({m(800, 600)}, 0, true);
  // Two handles plus all but one byte of a third must still divide down to two. The marked output
  // is the second, so a count of one would show 640 instead of 800.
  extra_handle_bytes = sizeof(EfiHandle) - 1;
  ASSERT_EQ(run(), EFI_SUCCESS);
  EXPECT_EQ(+record.screen_width, 800);
}

// Outputs that the firmware shows without a mode record, or hands back as no interface
// at all, are passed over like unusable ones.
TEST_F(Graphics, NeverChoosesAnOutputWithoutItsModeRecord) {
  // All three defective outputs carry the marker and would win on rank, so reaching 320 shows that
  // they are dropped before the marker is weighed. They lack, in turn, the mode record, the
  // information inside it and the interface itself.
  graphics.add_output({m(1024, 768)}, 0, true).protocol.Mode = nullptr;
  graphics.add_output({m(800, 600)}, 0, true).mode.Info = nullptr;
  graphics.add_output({m(640, 480)}, 0, true).protocol_as_null = true;
  graphics.add_output({m(320, 200)}, 0, false);
  ASSERT_EQ(run(), EFI_SUCCESS);
  EXPECT_EQ(+record.screen_width, 320);
}

TEST_F(Graphics, OutputsThatAllLackTheirModeRecordAreNotFound) {
  graphics.add_output({m(1024, 768)}, 0, true).protocol.Mode = nullptr;
  graphics.add_output({m(800, 600)}, 0, false).mode.Info = nullptr;
  graphics.add_output({m(640, 480)}, 0, false).protocol_as_null = true;
  // With nothing left to choose, the result equals that of outputs with an unusable format: not
  // found, silent, the buffer given back and the record untouched.
  EXPECT_EQ(run("auto"), EFI_NOT_FOUND);
  EXPECT_TRUE(fw.console.empty());
  EXPECT_EQ(fw.live_pool_buffers(), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&record), 64), std::string(64, '\0'));
}

// A mode that SetMode leaves without its information cannot be described: no record.
TEST_F(Graphics, AModeWithoutInformationAfterSetModeIsNotDescribed) {
  // The output passes the check when it is chosen and loses its information only afterwards. The
  // pointer therefore has to be checked again after SetMode, before the record is filled.
  graphics.add_output(ramfb_modes(), 1, true).info_gone_after_set_mode = true;
  EXPECT_EQ(run("mode=2"), EFI_NOT_FOUND);
  EXPECT_EQ(fw.live_pool_buffers(), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&record), 64), std::string(64, '\0'));
}

// A second LocateHandle that claims more bytes than the buffer holds: only the handles
// that fit are walked (each walked handle is asked for the protocol and the marker).
TEST_F(Graphics, NeverWalksMoreHandlesThanTheBufferHolds) {
  graphics.add_output({m(640, 480)}, 0, false);
  graphics.add_output({m(800, 600)}, 0, false);
  // The buffer was sized for two handles while the second call reports four. Two handles with two
  // questions each give the 4 HandleProtocol calls expected below; a walk over four would read
  // past the buffer.
  graphics.claimed_extra_bytes = 2 * sizeof(EfiHandle);
  ASSERT_EQ(run(), EFI_SUCCESS);
  EXPECT_EQ(+record.screen_width, 640);
  EXPECT_EQ(fw.calls_of("HandleProtocol").size(), 4u);
  EXPECT_EQ(fw.live_pool_buffers(), 0u);
}

// Describes one output whose QueryMode reports success for lying_mode without delivering a full
// block. An empty message means that nothing may be printed.
struct LyingQueryCase {
  const char* name;
  const char* efifb;
  std::vector<FakeMode> modes;
  uint32_t current;
  uint32_t lying_mode;
  EfiUintn block_bytes;  // 0: no block at all
  std::vector<uint32_t> set_mode;
  std::string message;
};

class GraphicsLyingQueries : public Graphics, public ::testing::WithParamInterface<LyingQueryCase> {};

// QueryMode answering success without a whole information block counts as a failed
// QueryMode; a short block is still given back.
TEST_P(GraphicsLyingQueries, CountAsAFailedQuery) {
  const LyingQueryCase& c = GetParam();
  FakeOutput& output = graphics.add_output(c.modes, c.current, true);
  // The fake keeps two separate lists, one for a missing block and one for a block with too few
  // bytes.
  if (c.block_bytes == 0)
    output.null_info_queries.insert(c.lying_mode);
  else
    output.short_info_queries[c.lying_mode] = c.block_bytes;
  // A bad query does not fail the step: either another mode is set or the current one is kept and
  // described.
  ASSERT_EQ(run(c.efifb), EFI_SUCCESS);
  EXPECT_EQ(output.set_mode_calls, c.set_mode);
  EXPECT_EQ(text(), c.message.empty() ? "" : "EFI stub: ERROR: " + c.message + "\r\n");
  EXPECT_EQ(fw.live_pool_buffers(), 0u) << "every block is given back";
}

// A mode asked for by number ends with the error line and no SetMode, whereas a search just moves
// on. In the auto case 1920x1080 is the largest, but its block has 16 bytes, so 1024x768 in mode 2
// is set. The block that is one byte short pins the limit to the full size of the structure.
INSTANTIATE_TEST_SUITE_P(
    Blocks, GraphicsLyingQueries,
    ::testing::Values(
        LyingQueryCase{"mode_without_block", "mode=0", ramfb_modes(), 1, 0, 0, {}, "Couldn't get mode information"},
        LyingQueryCase{"mode_block_of_12_bytes", "mode=0", ramfb_modes(), 1, 0, 12, {},
                       "Couldn't get mode information"},
        LyingQueryCase{"mode_block_one_byte_short", "mode=0", ramfb_modes(), 1, 0,
                       sizeof(EfiGraphicsOutputModeInformation) - 1, {}, "Couldn't get mode information"},
        LyingQueryCase{"resolution_skips_a_missing_block", "640x480", {m(800, 600), m(640, 480), m(640, 480)}, 0, 1,
                       0, {2}, ""},
        LyingQueryCase{"auto_skips_a_short_block", "auto", {m(640, 480), m(1920, 1080), m(1024, 768)}, 0, 1, 16, {2},
                       ""}),
    [](const ::testing::TestParamInfo<LyingQueryCase>& info) { return std::string(info.param.name); });

// Mode numbers are indexes into modes, in the current mode, the failing queries and the expected
// SetMode calls alike.
struct ModeCase {
  const char* name;
  const char* efifb;
  std::vector<FakeMode> modes;
  uint32_t current;
  std::vector<uint32_t> failing_queries;
  std::vector<uint32_t> set_mode;  // expected SetMode calls
  std::string message;             // the error line, "" for none
};

class GraphicsModes : public Graphics, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(GraphicsModes, ChooseAndSetTheMode) {
  const ModeCase& c = GetParam();
  FakeOutput& output = graphics.add_output(c.modes, c.current, true);
  for (uint32_t n : c.failing_queries) output.failing_queries.insert(n);
  ASSERT_EQ(run(c.efifb), EFI_SUCCESS);
  EXPECT_EQ(output.set_mode_calls, c.set_mode);
  EXPECT_EQ(text(), c.message.empty() ? "" : "EFI stub: ERROR: " + c.message + "\r\n");
  // With no SetMode expected, the current mode must be the one described. Either way the record
  // has to match the mode that is really active, not the one requested.
  const uint32_t shown = c.set_mode.empty() ? c.current : c.set_mode.back();
  EXPECT_EQ(+record.screen_width, c.modes[shown].width);
  EXPECT_EQ(+record.screen_height, c.modes[shown].height);
  EXPECT_EQ(fw.live_pool_buffers(), 0u) << "every mode block is given back";
}

// The set bits add up to the depth: 5 + 6 + 5 = 16 here and 8 + 8 + 8 = 24 in the next one.
const EfiPixelBitmask bits565 = {0xF800, 0x07E0, 0x001F, 0};
const EfiPixelBitmask bits888 = {0xFF0000, 0xFF00, 0xFF, 0};

// Auto compares areas first: 800x600 at 16 bits has 480000 pixels and beats 640x480 at 32 bits
// with 307200. Depth breaks a tie, then the current mode wins, then the lower number. The area
// wraps at 32 bits, so 0x10000 x 0x10000 counts as 0 and loses to 640x480. With three modes the
// numbers run from 0 to 2, which makes mode=3 invalid. Empty masks match a resolution without a
// depth, but not a request for 32.
INSTANTIATE_TEST_SUITE_P(
    Requests, GraphicsModes,
    ::testing::Values(
        ModeCase{"mode_number", "mode=2", ramfb_modes(), 1, {}, {2}, ""},
        ModeCase{"mode_current", "mode=1", ramfb_modes(), 1, {}, {}, ""},
        ModeCase{"mode_equal_to_max", "mode=3", ramfb_modes(), 1, {}, {}, "Requested mode is invalid"},
        ModeCase{"mode_query_fails", "mode=0", ramfb_modes(), 1, {0}, {}, "Couldn't get mode information"},
        ModeCase{"mode_blt_only", "mode=0", {m(640, 480, PixelBltOnly), m(800, 600)}, 1, {}, {},
                 "Invalid PixelFormat"},
        ModeCase{"resolution", "1024x768", ramfb_modes(), 1, {}, {2}, ""},
        ModeCase{"resolution_current_wins", "800x600", {m(800, 600), m(800, 600)}, 1, {}, {}, ""},
        ModeCase{"resolution_first_match", "640x480", {m(800, 600), m(640, 480), m(640, 480)}, 0, {}, {1}, ""},
        ModeCase{"resolution_format", "640x480-rgb", {m(800, 600), m(640, 480, bgr), m(640, 480, rgb)}, 0, {}, {2},
                 ""},
        ModeCase{"resolution_depth", "640x480-16",
                 {m(800, 600), m(640, 480, PixelBitMask, bits888), m(640, 480, PixelBitMask, bits565)}, 0, {}, {2},
                 ""},
        ModeCase{"resolution_zero_masks_need_no_depth", "640x480-32",
                 {m(800, 600), m(640, 480, PixelBitMask, {}), m(640, 480, rgb)}, 0, {}, {2}, ""},
        ModeCase{"resolution_zero_masks_match_any_depth", "640x480",
                 {m(800, 600), m(640, 480, PixelBitMask, {})}, 0, {}, {1}, ""},
        ModeCase{"resolution_skips_unusable_and_failing", "640x480",
                 {m(800, 600), m(640, 480, PixelBltOnly), m(640, 480), m(640, 480)}, 0, {2}, {3}, ""},
        ModeCase{"resolution_not_found", "1280x1024", ramfb_modes(), 1, {}, {}, "Couldn't find requested mode"},
        ModeCase{"auto_largest", "auto", ramfb_modes(), 1, {}, {2}, ""},
        ModeCase{"auto_area_beats_depth", "auto",
                 {m(640, 480, PixelBitMask, bits565), m(800, 600, PixelBitMask, bits565), m(640, 480)}, 0, {}, {1},
                 ""},
        ModeCase{"auto_depth_breaks_ties", "auto",
                 {m(640, 480, PixelBitMask, bits565), m(640, 480, PixelBitMask, bits888), m(640, 480)}, 0, {}, {2}, ""},
        ModeCase{"auto_ties_keep_the_current", "auto", {m(640, 480), m(640, 480), m(640, 480)}, 1, {}, {}, ""},
        ModeCase{"auto_ties_keep_the_lower", "auto", {m(320, 200), m(640, 480), m(640, 480)}, 0, {}, {1}, ""},
        ModeCase{"auto_never_unusable_or_failing", "auto", {m(640, 480), m(1920, 1080, PixelBltOnly), m(1024, 768)},
                 0, {2}, {}, ""},
        ModeCase{"auto_area_is_32_bits", "auto", {m(640, 480), m(0x10000, 0x10000)}, 0, {}, {}, ""}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST_F(Graphics, AFailingSetModeLeavesTheReportedMode) {
  FakeOutput& output = graphics.add_output(ramfb_modes(), 1, true);
  output.set_mode_result = EFI_UNSUPPORTED;
  // A refused mode is reported but is no reason to give up: the step still succeeds and describes
  // the 800x600 mode that stays active.
  ASSERT_EQ(run("mode=2"), EFI_SUCCESS);
  EXPECT_EQ(output.set_mode_calls, std::vector<uint32_t>{2});
  EXPECT_EQ(text(), "EFI stub: ERROR: Failed to set requested mode\r\n");
  EXPECT_EQ(+record.screen_width, 800);
}

TEST_F(Graphics, TheRecordFollowsTheModeAfterSetMode) {
  // The base lies exactly at 4 GiB, so its low half is 0 and its high half is 1. The 5-6-5 masks
  // make 16 bits per pixel, hence 1280 x 2 = 2560 bytes per line.
  graphics.add_output({m(640, 480, rgb), m(1280, 1024, PixelBitMask, bits565)}, 0, true, 0x100000000ull);
  ASSERT_EQ(run("mode=1"), EFI_SUCCESS);
  EXPECT_EQ(+record.screen_width, 1280);
  EXPECT_EQ(+record.bits_per_pixel, 16);
  EXPECT_EQ(+record.line_bytes, 2560);
  EXPECT_EQ(+record.base_high, 1u);
  EXPECT_EQ(+record.feature_flags, 3u);
}

TEST_F(Graphics, ListsEveryModeAndWaitsForAKey) {
  FakeOutput& output = graphics.add_output(
      {m(640, 480, rgb), m(800, 600, bgr), m(1024, 768, PixelBitMask, bits888), m(1024, 768, PixelBitMask, {}),
       m(1280, 1024, PixelBltOnly), m(1600, 1200, 4), m(320, 200, 0xFFFFFFFF), m(1, 1), m(1920, 1080)},
      1, true);
  // Mode 7 cannot be queried, so the listing goes from 6 to 8 while the header still counts it in
  // 0-8.
  output.failing_queries.insert(7);
  console_level = 4;  // the listing has no level: shown anyway
  ASSERT_EQ(run("list"), EFI_SUCCESS);
  // The dash marks an unusable mode and is independent of the format text: format 4 prints xxx
  // with a dash, 0xFFFFFFFF prints xxx without one. Usable bit-mask modes print their depth, which
  // is 24 for mode 2 and left blank for the empty masks of mode 3.
  EXPECT_EQ(text(),
            "Available graphics modes are 0-8\r\n"
            "  * = current mode\r\n"
            "  - = unusable mode\r\n"
            "Mode   0   : Resolution 640x480-rgb\r\n"
            "Mode   1 * : Resolution 800x600-bgr\r\n"
            "Mode   2   : Resolution 1024x768-24\r\n"
            "Mode   3   : Resolution 1024x768-\r\n"
            "Mode   4  -: Resolution 1280x1024-blt\r\n"
            "Mode   5  -: Resolution 1600x1200-xxx\r\n"
            "Mode   6   : Resolution 320x200-xxx\r\n"
            "Mode   8   : Resolution 1920x1080-bgr\r\n"
            "\r\n"
            "Press any key to continue (or wait 10 seconds)\r\n");
  // Listing does not choose a mode, so the current one is still active and is described below.
  EXPECT_TRUE(output.set_mode_calls.empty());
  const std::vector<FakeCall> timers = fw.calls_of("SetTimer");
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0].b, 100000000u) << "10 seconds in 100 ns units";
  EXPECT_TRUE(fw.calls_of("Stall").empty());
  EXPECT_EQ(+record.screen_width, 800);
  EXPECT_EQ(fw.live_pool_buffers(), 0u);
}

TEST_F(Graphics, ATimedOutListingGoesOnQuietly) {
  graphics.add_output(ramfb_modes(), 1, true);
  // Index 1 is the timer in the list of awaited events. Running out of time is a normal end of the
  // wait, so it brings neither an error line nor an extra delay.
  fw.wait_index = 1;  // the timer fired
  ASSERT_EQ(run("list"), EFI_SUCCESS);
  EXPECT_EQ(text().find("ERROR"), std::string::npos);
  EXPECT_TRUE(fw.calls_of("Stall").empty());
}

TEST_F(Graphics, AFailingKeyWaitStallsTenSeconds) {
  graphics.add_output(ramfb_modes(), 1, true);
  // The wait itself succeeds here and reading the key fails, so the timer no longer provides the
  // pause. The step reports this and stalls instead, which leaves the listing readable for the
  // promised time.
  fw.read_key_result = device_error;
  ASSERT_EQ(run("list"), EFI_SUCCESS);
  EXPECT_NE(text().find("(or wait 10 seconds)\r\nEFI stub: ERROR: Unable to read key, continuing in 10 seconds\r\n"),
            std::string::npos)
      << text();
  const std::vector<FakeCall> stalls = fw.calls_of("Stall");
  ASSERT_EQ(stalls.size(), 1u);
  // Stall counts in microseconds, so 10 seconds are 10000000, unlike the 100 ns units of SetTimer.
  EXPECT_EQ(stalls[0].a, 10000000u);
}

}  // namespace
