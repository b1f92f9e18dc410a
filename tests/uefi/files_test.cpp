// The "dtb=" files: the name scanner over raw load options, the block that grows only
// with its page count, and every failure with what it closes and releases.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "uefi/inputs/files.hpp"
#include "uefi_test.hpp"

namespace {

// On a 32-bit target the top bit of a status marks an error, so code 7 becomes 0x80000007. The
// failure cases inject this value into a service and expect it back unchanged from the load.
constexpr EfiStatus EFI_DEVICE_ERROR = 0x80000007;

// Every name the scanner finds in the options, in order.
std::vector<std::u16string> names_in(const std::u16string& options) {
  // The scanner takes the options as raw bytes but counts them in UTF-16 units, so size() goes in
  // as it is and not doubled. The same scan object is handed to each call, which is how a call
  // resumes where the one before it ended.
  OptionScan scan = {reinterpret_cast<const uint8_t*>(options.data()), static_cast<uint32_t>(options.size()), 0};
  std::vector<std::u16string> names;
  // One unit more than the longest name, for the terminating zero that emplace_back relies on to
  // find the end.
  char16_t name[file_name_max_units + 1];
  // The 8 is the prefix's length in bytes: four UTF-16 units of two bytes. An empty name still
  // counts as found, so the loop ends on the return value and not on an empty string.
  while (scan_next_file_name(&scan, u"dtb=", 8, name)) {
    names.emplace_back(name);
    // A match uses up at least the prefix's four units, so there can never be more names than
    // units. Passing that bound means no progress, and leaving here turns an endless loop into a
    // failed comparison.
    if (names.size() > options.size()) break;  // a scanner that stands still
  }
  return names;
}

// One option string and the complete list of names expected from it, in order. An empty list means
// no match at all, while a list holding an empty string means a prefix was matched with nothing
// usable behind it.
struct ScanCase {
  const char* name;
  std::u16string options;
  std::vector<std::u16string> names;
};

class NameScanner : public ::testing::TestWithParam<ScanCase> {};

// Compares the whole list, so a surplus name, a missing one or a changed order fails as well as a
// wrong spelling.
TEST_P(NameScanner, FindsEveryNameAfterThePrefix) {
  EXPECT_EQ(names_in(GetParam().options), GetParam().names);
}

// Longer than the 255 units a name may have, so the case that uses it must be cut. The 45 units
// left over hold no prefix and therefore add no second name.
const std::u16string long_name(300, u'n');

// Strings with a zero unit inside are built with an explicit length, as in 5 + 1 + 9 = 15 for
// "quiet", the zero and "dtb=a.dtb"; without it the string would end at the zero. Two cases mark
// the edge of an empty name: "dtb=" as the last units gives no name, but "dtb= x" and "dtb=//"
// give an empty one because something follows the prefix. In "dtb=a dtb=dtb=b" the second name
// swallows the inner prefix, since scanning goes on after a name and not inside it.
INSTANTIATE_TEST_SUITE_P(
    Options, NameScanner,
    ::testing::Values(
        ScanCase{"empty", u"", {}},
        ScanCase{"no_prefix", u"console=ttyAMA0 root=/dev/vda", {}},
        ScanCase{"prefix_as_the_last_units", u"root=/dev/vda dtb=", {}},
        ScanCase{"prefix_with_one_unit_after_it", u"dtb=a", {u"a"}},
        ScanCase{"case_matters", u"DTB=a.dtb", {}},
        ScanCase{"leading_separators_skipped", u"dtb=/\\/boot/a.dtb", {u"boot\\a.dtb"}},
        ScanCase{"slashes_become_backslashes", u"dtb=boot/sub/a.dtb", {u"boot\\sub\\a.dtb"}},
        ScanCase{"two_files_in_order", u"dtb=a.dtb dtb=b.dtb", {u"a.dtb", u"b.dtb"}},
        ScanCase{"inside_a_word", u"xdtb=a.dtb", {u"a.dtb"}},
        ScanCase{"inside_a_value", u"root=dtb=a.dtb", {u"a.dtb"}},
        ScanCase{"after_a_zero_unit", std::u16string(u"quiet\0dtb=a.dtb", 15), {u"a.dtb"}},
        ScanCase{"after_a_line_feed", u"quiet\ndtb=a.dtb\ndtb=b", {u"a.dtb", u"b"}},
        ScanCase{"zero_unit_ends_a_name", std::u16string(u"dtb=a\0b", 7), {u"a"}},
        ScanCase{"carriage_return_belongs_to_the_name", u"dtb=a.dtb\r\n", {u"a.dtb\r"}},
        ScanCase{"tab_belongs_to_the_name", u"dtb=a\tb", {u"a\tb"}},
        ScanCase{"empty_name_before_a_space", u"dtb= x", {u""}},
        ScanCase{"only_separators_after_the_prefix", u"dtb=//", {u""}},
        ScanCase{"name_of_300_units_cut_to_255", u"dtb=" + long_name, {long_name.substr(0, 255)}},
        // The next scan starts at the 256th unit of a long name, so a prefix there counts.
        ScanCase{"scan_resumes_after_255_units", u"dtb=" + std::u16string(255, u'n') + u"dtb=b.dtb",
                 {std::u16string(255, u'n'), u"b.dtb"}},
        ScanCase{"prefix_right_after_a_name", u"dtb=a dtb=dtb=b", {u"a", u"dtb=b"}}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

// Guards the rounding of a byte count to units: a trailing half unit must be dropped, not read as
// a character.
TEST(NameScannerBytes, AnOddLastByteIsNotAUnit) {
  // "dtb=a" and half a unit: the scanner sees five units only.
  std::u16string options = u"dtb=ab";
  // Eleven bytes are the ten of "dtb=a" plus the first byte of 'b'. Integer division gives 5
  // units; rounding up to 6 would make the name "ab".
  OptionScan scan = {reinterpret_cast<const uint8_t*>(options.data()), 11 / 2, 0};
  char16_t name[file_name_max_units + 1];
  ASSERT_TRUE(scan_next_file_name(&scan, u"dtb=", 8, name));
  EXPECT_EQ(std::u16string(name), u"a");
}

// The options come as a byte pointer with no promise of alignment, so units have to be readable at
// an odd address.
TEST(NameScannerBytes, ReadsUnalignedOptions) {
  // One filler byte in front pushes the text to an odd address, because the vector's own storage
  // starts at an aligned one.
  std::vector<uint8_t> bytes(1, 0xEE);
  for (char16_t u : std::u16string(u"dtb=a.dtb")) {
    // Low byte first, the little-endian order in which the options store a unit.
    bytes.push_back(u & 0xFF);
    bytes.push_back(u >> 8);
  }
  // Starts behind the filler byte; 9 is the number of units in "dtb=a.dtb", not its 18 bytes.
  OptionScan scan = {bytes.data() + 1, 9, 0};
  char16_t name[file_name_max_units + 1];
  ASSERT_TRUE(scan_next_file_name(&scan, u"dtb=", 8, name));
  EXPECT_EQ(std::u16string(name), u"a.dtb");
}

// Byte i is (seed + 7 * i) modulo 256, so seed 1 gives 1, 8, 15 and so on. Since 7 is odd, 256
// neighbouring bytes are all different, which exposes a shifted or repeated piece, and different
// seeds tell the contents of two files apart.
std::vector<uint8_t> pattern(size_t bytes, uint8_t seed) {
  std::vector<uint8_t> out(bytes);
  for (size_t i = 0; i < bytes; i++) out[i] = static_cast<uint8_t>(seed + i * 7);
  return out;
}

// Fixture for the loader. A test puts files into the fake firmware, calls load() with an option
// string, then looks at the two outputs, the recorded service calls and what is still held. The
// outputs are members, so a second load in one test starts from the values the first one left.
class FileLoad : public UefiTest {
 protected:
  // With the default limits the soft one equals the hard one, and a soft limit that is not below
  // the hard one is skipped. Tests that pass no limits therefore see a single allocation attempt
  // per block.
  EfiStatus load(const std::u16string& options, EfiUintn soft = 0xFFFFFFFF, EfiUintn hard = 0xFFFFFFFF) {
    fw.set_load_options(options);
    return load_files_for_option(&fw.loaded_image, u"dtb=", 8, soft, hard, &address, &size);
  }
  void add_file(const std::u16string& name, size_t bytes, uint8_t seed = 1) {
    // Assigning by name replaces an earlier file of that name. The key must be spelled as the
    // loader opens it, with backslashes and no leading separator.
    fw.inputs.files[name] = FakeFile{pattern(bytes, seed)};
  }
  // Copies the loaded bytes out of the real memory behind the address. Call it after a successful
  // load with a non-zero size: before that the address is the 0xDEAD marker, or 0 for an empty
  // result. It covers size bytes, not the whole pages allocated.
  std::vector<uint8_t> block() const {
    const auto* p = reinterpret_cast<const uint8_t*>(address);
    return std::vector<uint8_t>(p, p + size);
  }
  bool printed(const std::string& text) const { return fw.console_text().find(text) != std::string::npos; }
  // Nothing open and no block held: what every failure must leave.
  void expect_nothing_held() const {
    EXPECT_EQ(fw.inputs.open_handles(), 0);
    EXPECT_EQ(fw.live_real_page_blocks(), 0u);
  }
  // A marker that is neither 0 nor a likely result, so a test can tell an output set to 0 from one
  // never written.
  EfiUintn address = 0xDEAD;
  EfiUintn size = 0xDEAD;
};

// Each output is checked by itself with the other one valid. The options do name a file, so the
// empty call list shows that the refusal comes before any firmware service is used.
TEST_F(FileLoad, RefusesMissingOutputs) {
  fw.set_load_options(u"dtb=a.dtb");
  EXPECT_EQ(load_files_for_option(&fw.loaded_image, u"dtb=", 8, ~0u, ~0u, nullptr, &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(load_files_for_option(&fw.loaded_image, u"dtb=", 8, ~0u, ~0u, &address, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(fw.calls.empty());
}

// Finding no file is a success with address and size 0, and not an error. The final "dtb=" has
// nothing after it and so yields no name, and the volume is opened only once a name has been
// found.
TEST_F(FileLoad, NoNameOpensNoVolume) {
  ASSERT_EQ(load(u"console=ttyAMA0 dtb="), EFI_SUCCESS);
  EXPECT_EQ(address, 0u);
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(fw.calls.empty());
  // Options absent altogether, as a null pointer with size 0. The loader is called directly here
  // because load() would set an option string again.
  fw.set_load_option_bytes(nullptr, 0);
  EXPECT_EQ(load_files_for_option(&fw.loaded_image, u"dtb=", 8, ~0u, ~0u, &address, &size), EFI_SUCCESS);
  EXPECT_TRUE(fw.calls.empty());
}

// Follows one file through the full chain of services and fixes their order. After success the
// handles are closed but the block stays allocated, because it now belongs to the caller.
TEST_F(FileLoad, ReadsOneFileIntoABlockOfItsOwn) {
  add_file(u"boot\\a.dtb", 5000);
  ASSERT_EQ(load(u"dtb=/boot/a.dtb"), EFI_SUCCESS);
  // The option says "/boot/a.dtb"; what reaches the firmware has lost the leading slash and uses a
  // backslash.
  EXPECT_EQ(fw.inputs.opened, std::vector<std::u16string>{u"boot\\a.dtb"});
  EXPECT_EQ(size, 5000u);
  EXPECT_EQ(block(), pattern(5000, 1));
  auto pages = fw.calls_of("AllocatePages");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].a, 0xFFFFFFFFu);  // highest address
  // 5000 bytes do not fit one page of 4096, so two are needed.
  EXPECT_EQ(pages[0].b, 2u);
  EXPECT_EQ(fw.inputs.open_handles(), 0);  // file and volume closed
  // The one block still live is the result itself; freeing it on success would leave the caller
  // with a dead address.
  EXPECT_EQ(fw.live_real_page_blocks(), 1u);
  EXPECT_EQ(fw.sequence({"OpenVolume", "Open", "GetInfo", "Read", "Close"}),
            (std::vector<std::string>{"OpenVolume", "Open", "GetInfo", "Read", "Close", "Close"}));
}

// A Read may deliver less than asked without being at the end, so the loader has to go on until
// the reported size is reached, each time placing the data behind what it already has.
TEST_F(FileLoad, AFileHandedOverInPiecesIsReadWhole) {
  add_file(u"a.dtb", 1000);
  // 300 bytes at most per Read turn 1000 bytes into four reads, of 300, 300, 300 and 100.
  fw.inputs.files[u"a.dtb"].read_chunk = 300;
  ASSERT_EQ(load(u"dtb=a.dtb"), EFI_SUCCESS);
  EXPECT_EQ(block(), pattern(1000, 1));
  std::vector<EfiUintn> asked;
  for (const FakeRead& r : fw.inputs.reads) asked.push_back(r.asked);
  EXPECT_EQ(asked, (std::vector<EfiUintn>{1000, 700, 400, 100}));  // always all that remains
}

// Sizes of two files loaded one after the other, the page count of each expected allocation in
// order, and how many outgrown blocks are given back.
struct GrowthCase {
  const char* name;
  size_t first, second;
  std::vector<uint64_t> pages_allocated;
  size_t blocks_released;
};

class FileBlockGrowth : public FileLoad, public ::testing::WithParamInterface<GrowthCase> {};

// Files lie back to back in one block with no padding between them. When the new total needs more
// pages, a larger block is allocated, the earlier bytes move over and the old block is freed;
// otherwise the new file goes into the space left in the last page.
TEST_P(FileBlockGrowth, ReplacesTheBlockOnlyWhenThePageCountGrows) {
  const GrowthCase& c = GetParam();
  add_file(u"a.dtb", c.first, 1);
  // A seed other than the first file's, so bytes from the wrong file or at the wrong offset show
  // up in the comparison.
  add_file(u"b.dtb", c.second, 101);
  ASSERT_EQ(load(u"dtb=a.dtb dtb=b.dtb"), EFI_SUCCESS);
  std::vector<uint64_t> pages;
  for (const FakeCall& call : fw.calls_of("AllocatePages")) pages.push_back(call.b);
  EXPECT_EQ(pages, c.pages_allocated);
  EXPECT_EQ(fw.calls_of("FreePages").size(), c.blocks_released);
  EXPECT_EQ(size, c.first + c.second);
  std::vector<uint8_t> expected = pattern(c.first, 1);
  std::vector<uint8_t> b = pattern(c.second, 101);
  expected.insert(expected.end(), b.begin(), b.end());
  // With a total of 0 there is no block, and the address is 0, so there is nothing to compare.
  if (size != 0) {
    EXPECT_EQ(block(), expected);
  }
  // Address and size are zero together or not at all; a caller can test either one.
  EXPECT_EQ(address == 0, size == 0);
  EXPECT_EQ(fw.live_real_page_blocks(), size != 0 ? 1u : 0u);
}

// The limit lies between 4000 + 96 = 4096 bytes, which fill one page exactly, and 4000 + 97 =
// 4097, which need two and release the first block. 10 + 20000 bytes go straight from one page to
// five. An empty first file allocates nothing, so the second file's block is the first and nothing
// is released.
INSTANTIATE_TEST_SUITE_P(Sizes, FileBlockGrowth,
                         ::testing::Values(GrowthCase{"both_in_one_page", 100, 200, {1}, 0},
                                           GrowthCase{"second_fills_the_page", 4000, 96, {1}, 0},
                                           GrowthCase{"second_needs_a_page_more", 4000, 97, {1, 2}, 1},
                                           GrowthCase{"second_needs_many_pages", 10, 20000, {1, 5}, 1},
                                           GrowthCase{"first_empty", 0, 10, {1}, 0},
                                           GrowthCase{"second_empty", 10, 0, {1}, 0},
                                           GrowthCase{"both_empty", 0, 0, {}, 0}),
                         [](const ::testing::TestParamInfo<GrowthCase>& info) { return std::string(info.param.name); });

// The file is opened and closed as usual, but zero bytes must not lead to an allocation of zero
// pages.
TEST_F(FileLoad, AnEmptyOnlyFileGivesNoBlock) {
  add_file(u"empty.dtb", 0);
  ASSERT_EQ(load(u"dtb=empty.dtb"), EFI_SUCCESS);
  EXPECT_EQ(address, 0u);
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(fw.calls_of("AllocatePages").empty());
  EXPECT_EQ(fw.inputs.open_handles(), 0);
}

// Two tries for one block: first below the soft limit, then, because memory ran out there, below
// the hard one. The failure of the first try is not reported when the second succeeds.
TEST_F(FileLoad, TheSoftLimitIsTriedFirstAndOnlyOutOfResourcesFallsBack) {
  add_file(u"a.dtb", 10);
  // Makes the first AllocatePages call return this status; later calls work normally.
  fw.fail("AllocatePages", 1, EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(load(u"dtb=a.dtb", 0x0FFFFFFF, 0x7FFFFFFF), EFI_SUCCESS);
  auto pages = fw.calls_of("AllocatePages");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].a, 0x0FFFFFFFu);
  EXPECT_EQ(pages[1].a, 0x7FFFFFFFu);
}

// The counterpart of the fallback: a status other than out of resources ends the load at once and
// reaches the caller as it is, with no second try.
TEST_F(FileLoad, AnotherFailureBelowTheSoftLimitStands) {
  add_file(u"a.dtb", 10);
  fw.fail("AllocatePages", 1, EFI_NOT_FOUND);
  EXPECT_EQ(load(u"dtb=a.dtb", 0x0FFFFFFF, 0x7FFFFFFF), EFI_NOT_FOUND);
  EXPECT_EQ(fw.calls_of("AllocatePages").size(), 1u);
  EXPECT_TRUE(printed("EFI stub: ERROR: Failed to allocate memory for files\r\n"));
  expect_nothing_held();
}

// With soft at or above hard, trying soft first could place the block above the hard limit. The
// single attempt therefore uses 0x3FFFFFFF.
TEST_F(FileLoad, ASoftLimitNotBelowTheHardOneIsNotTried) {
  add_file(u"a.dtb", 10);
  ASSERT_EQ(load(u"dtb=a.dtb", 0x7FFFFFFF, 0x3FFFFFFF), EFI_SUCCESS);
  auto pages = fw.calls_of("AllocatePages");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].a, 0x3FFFFFFFu);
}

// One way to break the load of two files, with the status, the message and the clean-up expected
// from it.
struct FileFailure {
  const char* name;
  // Runs after both files exist and before the load, so it can erase a file, change its answers or
  // arm a service to fail.
  std::function<void(FakeFirmware&)> arrange;
  EfiStatus status;
  std::string message;
  // Compared with the end of the recorded closes and releases. An empty list asserts nothing about
  // their order; open handles and live blocks are still checked separately.
  std::vector<std::string> closes_and_releases;  // after the failing call, in order
};

class FileLoadFailures : public FileLoad, public ::testing::WithParamInterface<FileFailure> {};

// Two files, a.dtb (5000 bytes, two pages) then b.dtb (4000 bytes); each case breaks
// one step and checks message, status and that nothing stays open or allocated.
TEST_P(FileLoadFailures, ReportTheStepAndReleaseLastFirst) {
  const FileFailure& c = GetParam();
  // a.dtb alone takes two pages. With b.dtb the total is 9000 bytes, which take three, so the
  // second file forces the block to grow and a late failure has an old and a new block to account
  // for.
  add_file(u"a.dtb", 5000, 1);
  add_file(u"b.dtb", 4000, 2);
  c.arrange(fw);
  EXPECT_EQ(load(u"dtb=a.dtb dtb=b.dtb"), c.status);
  // The outputs are written on success alone; a caller never gets the address of a block that has
  // been released.
  EXPECT_EQ(address, 0xDEADu) << "outputs untouched";
  EXPECT_EQ(size, 0xDEADu);
  EXPECT_NE(fw.console_text().find("EFI stub: ERROR: " + c.message + "\r\n"), std::string::npos)
      << fw.console_text();
  expect_nothing_held();
  std::vector<std::string> tail;
  for (const FakeCall& call : fw.calls) {
    // The fake records a non-zero first argument when the handle closed is the volume, which lets
    // one service name stand for two different steps.
    if (call.service == "Close") tail.push_back(call.a ? "Close(volume)" : "Close(file)");
    if (call.service == "FreePages") tail.push_back("FreePages(" + std::to_string(call.b) + ")");
  }
  // The closes of a.dtb's load come first; the failure's own releases end the list.
  ASSERT_GE(tail.size(), c.closes_and_releases.size());
  std::vector<std::string> last(tail.end() - c.closes_and_releases.size(), tail.end());
  EXPECT_EQ(last, c.closes_and_releases);
  for (const FakeRead& r : fw.inputs.reads) EXPECT_LE(r.written, r.asked) << "the fake wrote past a Read's buffer";
}

// Ordinal 2 on GetInfo, Read or AllocatePages hits b.dtb, since a.dtb needs each once. A failure
// after growth lists FreePages(2) first, the outgrown block, and FreePages(3) last. The size cases
// use a.dtb's 5000 bytes: adding 0xFFFFFFFF - 100 wraps to 4899; a total of 0xFFFFF001 fits, but
// adding 4095 to round it up wraps to 0; and 0x100000010 cut to 32 bits would pass for 16 bytes.
INSTANTIATE_TEST_SUITE_P(
    Steps, FileLoadFailures,
    ::testing::Values(
        FileFailure{"no_file_system", [](FakeFirmware& f) { f.inputs.volume_present = false; }, EFI_UNSUPPORTED,
                    "Failed to handle fs_proto", {}},
        FileFailure{"volume", [](FakeFirmware& f) { f.fail("OpenVolume", 1, EFI_DEVICE_ERROR); }, EFI_DEVICE_ERROR,
                    "Failed to open volume", {}},
        FileFailure{"first_file_missing", [](FakeFirmware& f) { f.inputs.files.erase(u"a.dtb"); }, EFI_NOT_FOUND,
                    "Failed to open file: a.dtb", {"Close(volume)"}},
        FileFailure{"second_file_missing", [](FakeFirmware& f) { f.inputs.files.erase(u"b.dtb"); }, EFI_NOT_FOUND,
                    "Failed to open file: b.dtb", {"Close(file)", "Close(volume)", "FreePages(2)"}},
        // Success without the interface, the root or the file fails that call.
        FileFailure{"file_system_answered_as_null", [](FakeFirmware& f) { f.inputs.file_system_as_null = true; },
                    EFI_UNSUPPORTED, "Failed to handle fs_proto", {}},
        FileFailure{"root_answered_as_null", [](FakeFirmware& f) { f.inputs.root_as_null = true; }, EFI_LOAD_ERROR,
                    "Failed to open volume", {}},
        FileFailure{"first_file_answered_as_null", [](FakeFirmware& f) { f.inputs.files[u"a.dtb"].opens_as_null = true; },
                    EFI_LOAD_ERROR, "Failed to open file: a.dtb", {"Close(volume)"}},
        FileFailure{"second_file_answered_as_null",
                    [](FakeFirmware& f) { f.inputs.files[u"b.dtb"].opens_as_null = true; }, EFI_LOAD_ERROR,
                    "Failed to open file: b.dtb", {"Close(file)", "Close(volume)", "FreePages(2)"}},
        FileFailure{"info", [](FakeFirmware& f) { f.fail("GetInfo", 2, EFI_DEVICE_ERROR); }, EFI_DEVICE_ERROR,
                    "Failed to get file info", {"Close(file)", "Close(volume)", "FreePages(2)"}},
        FileFailure{"first_block", [](FakeFirmware& f) { f.fail("AllocatePages", 1, EFI_OUT_OF_RESOURCES); },
                    EFI_OUT_OF_RESOURCES, "Failed to allocate memory for files", {"Close(file)", "Close(volume)"}},
        FileFailure{"grown_block", [](FakeFirmware& f) { f.fail("AllocatePages", 2, EFI_OUT_OF_RESOURCES); },
                    EFI_OUT_OF_RESOURCES, "Failed to allocate memory for files",
                    {"Close(file)", "Close(volume)", "FreePages(2)"}},
        FileFailure{"read", [](FakeFirmware& f) { f.fail("Read", 2, EFI_DEVICE_ERROR); }, EFI_DEVICE_ERROR,
                    "Failed to read file", {"FreePages(2)", "Close(file)", "Close(volume)", "FreePages(3)"}},
        // The file ends before its reported size: a Read that succeeds with nothing.
        FileFailure{"short_file", [](FakeFirmware& f) { f.inputs.files[u"b.dtb"].reported_size = 4100; },
                    EFI_LOAD_ERROR, "Failed to read file",
                    {"FreePages(2)", "Close(file)", "Close(volume)", "FreePages(3)"}},
        // A count above the request is never believed.
        FileFailure{"count_above_the_request", [](FakeFirmware& f) { f.inputs.files[u"b.dtb"].overcount = 1; },
                    EFI_LOAD_ERROR, "Failed to read file",
                    {"FreePages(2)", "Close(file)", "Close(volume)", "FreePages(3)"}},
        // The running total would wrap in 32 bits: refused before any allocation.
        FileFailure{"total_wraps",
                    [](FakeFirmware& f) { f.inputs.files[u"b.dtb"].reported_size = 0xFFFFFFFFu - 100; },
                    EFI_OUT_OF_RESOURCES, "Failed to allocate memory for files",
                    {"Close(file)", "Close(volume)", "FreePages(2)"}},
        // A total whose rounding to 4 KiB would wrap.
        FileFailure{"rounding_wraps", [](FakeFirmware& f) { f.inputs.files[u"b.dtb"].reported_size = 0xFFFFF001u - 5000; },
                    EFI_OUT_OF_RESOURCES, "Failed to allocate memory for files",
                    {"Close(file)", "Close(volume)", "FreePages(2)"}},
        FileFailure{"file_beyond_4_gib", [](FakeFirmware& f) { f.inputs.files[u"b.dtb"].reported_size = 0x100000010ull; },
                    EFI_OUT_OF_RESOURCES, "Failed to allocate memory for files",
                    {"Close(file)", "Close(volume)", "FreePages(2)"}}),
    [](const ::testing::TestParamInfo<FileFailure>& info) { return std::string(info.param.name); });

// Taking a count larger than the request from an unsigned remainder of 100 would wrap to a huge
// value, and the next Read would be asked to write far past the block. The load has to stop after
// the first one.
TEST_F(FileLoad, ACountAboveTheRequestStopsBeforeTheNextRead) {
  add_file(u"a.dtb", 100);
  fw.inputs.files[u"a.dtb"].overcount = 4096;
  EXPECT_EQ(load(u"dtb=a.dtb"), EFI_LOAD_ERROR);
  EXPECT_EQ(fw.inputs.reads.size(), 1u);
  expect_nothing_held();
}

// A line feed ends a name but a carriage return does not, so options written with CRLF line ends
// ask for a file called "a.dtb\r", which does not exist.
TEST_F(FileLoad, ACarriageReturnInTheNameFailsTheOpen) {
  add_file(u"a.dtb", 10);
  EXPECT_EQ(load(u"dtb=a.dtb\r\n"), EFI_NOT_FOUND);
  EXPECT_EQ(fw.inputs.opened, std::vector<std::u16string>{u"a.dtb\r"});
  // The first \r is the name's own, and the \r\n after it is the end of the message.
  EXPECT_TRUE(printed("EFI stub: ERROR: Failed to open file: a.dtb\r\r\n"));
  expect_nothing_held();
}

// The volume handle is kept across names, whatever separates them. A file named twice is loaded
// twice: 10 + 10 + 10 bytes, with no removal of duplicates.
TEST_F(FileLoad, TheVolumeIsOpenedOnceForAllFiles) {
  add_file(u"a.dtb", 10);
  add_file(u"b.dtb", 10);
  ASSERT_EQ(load(u"dtb=a.dtb\ndtb=b.dtb dtb=a.dtb"), EFI_SUCCESS);
  EXPECT_EQ(fw.inputs.volumes_opened, 1);
  EXPECT_EQ(size, 30u);
}

}  // namespace
