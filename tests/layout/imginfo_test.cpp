// orvane-imginfo over a fixture image and over damaged copies of it.
#include "boot_image.hpp"
#include "fixture_image.hpp"
#include "tests/command_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

// The expected texts below spell this value out, as 0x014942b0 in the report and 0x14942b0 and
// 0x14942b1 in the refusals, so they change together with it.
constexpr uint32_t unpacked_size = 0x014942B0;

// The xz command's stream of unpacked_size zero bytes: small, and its Index gives
// the size that the unpacked-size word holds.
std::vector<uint8_t> zeros_payload()
{
    // The pipeline's exit status is that of xz, its last command. The CRC32 check type chosen here
    // is also what the stream header flags record, which one of the damage cases overwrites.
    const std::string command = "head -c " + std::to_string(unpacked_size) + " /dev/zero | " + ORVANE_XZ +
        " --format=xz --check=crc32 -0 -T1 -c";
    const CommandRun run = run_command(command);
    EXPECT_EQ(run.exit_status, 0);
    return std::vector<uint8_t>(run.output.begin(), run.output.end());
}

// The image is built once, on the first call, since each build runs xz over some 21 MB of zeros.
// Callers get a const reference and must copy the bytes before patching them.
const FixtureImage& fixture()
{
    static const FixtureImage image = build_fixture_image(zeros_payload(), unpacked_size);
    return image;
}

CommandRun run_imginfo(const std::vector<uint8_t>& file)
{
    char path[] = "/tmp/imginfo-XXXXXX";
    const int fd = mkstemp(path);
    // These are EXPECT checks because GoogleTest's ASSERT macros return without a value and so
    // cannot be used in a function that returns one.
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, file.data(), file.size()), ssize_t(file.size()));
    close(fd);
    const CommandRun run = run_command_with_stderr(std::string(ORVANE_IMGINFO) + " " + path);
    unlink(path);
    return run;
}

// Writes little-endian without a bounds check: at + 3 must lie inside f. A value of 0x2000 is
// stored as 00 20 00 00.
void put_u32(std::vector<uint8_t>& f, uint32_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        f[at + i] = uint8_t(value >> (8 * i));
}

uint32_t get_u32(const std::vector<uint8_t>& f, uint32_t at)
{
    return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 | uint32_t(f[at + 3]) << 24;
}

// The sum wraps modulo 2^32, so a negative delta subtracts: the .data raw size 0x200 with a delta
// of -0x100 becomes 0x100.
void add_u32(std::vector<uint8_t>& f, uint32_t at, uint32_t delta) { put_u32(f, at, get_u32(f, at) + delta); }

TEST(Imginfo, ReadsFixture)
{
    const FixtureImage& image = fixture();
    const imginfo::ReadResult result = imginfo::read_boot_image(image.bytes.data(), image.bytes.size());
    // The fields below mean something only after a successful read, so a refusal ends the test
    // here and prints its reason.
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.image.header.end_address, image.bytes.size());
    EXPECT_EQ(result.image.optional.entry_point, image.address_of("uefi_image_entry"));
    EXPECT_EQ(result.image.kernel_size.unpacked_size_offset, image.address_of("unpacked_size_word"));
    EXPECT_EQ(result.image.kernel_size.kernel_zeroed_size, fixture_layout::kernel_zeroed_size);
    EXPECT_EQ(result.image.unpacked_size, unpacked_size);
    ASSERT_EQ(result.image.info_records.size(), 1u);
    EXPECT_EQ(result.image.info_records[0].tag, "KLSZ");

    const CommandRun run = run_imginfo(image.bytes);
    EXPECT_EQ(run.exit_status, 0) << run.output;
    // The newline in the searched text pins the end of the value, so a longer number cannot match.
    EXPECT_NE(run.output.find("unpacked_size_word = 0x014942b0\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("header.magic = 0x016f2818\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("section.data.raw_size = 0x00000200\n"), std::string::npos) << run.output;
}

// One way to spoil a good image. apply changes a fresh copy in place and may resize it; message
// must turn up both in the library's error and in the command's output, which shows that the
// intended check refused the image and not some other one.
struct Damage {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> apply;
    const char* message;  // a part of the reason that must be given
};

// Offsets in the fixture's headers.
constexpr uint32_t text_entry = 0xE8, data_entry = 0x110;
// Offsets of fields within one section table entry. An entry takes 40 bytes, which is why .data's
// begins at 0xE8 + 0x28 = 0x110.
constexpr uint32_t virtual_size = 8, raw_size = 16, raw_pointer = 20, characteristics = 36;
// Each data directory is a pair of words, the place and then the size, so the size of either one
// is patched at its offset + 4.
constexpr uint32_t import_directory = 0xC0, certificate_directory = 0xD8;
constexpr uint32_t klsz_zeroed_size = fixture_layout::info_table + 12;
// The most that the unpacked kernel and its zeroed data may take together, 0x1FFB000 bytes. For
// the fixture's 0x14942B0 unpacked bytes that leaves 0xB66D50 for zeroed data, and one byte more
// must be refused.
constexpr uint32_t reserve_room = 0x2000000 - 0x5000;

// Returns where the size word lies, not its value; the value takes a second get_u32. It follows
// the KLSZ record in f itself, so it must be called before a case patches that record's offset.
uint32_t unpacked_size_word(const std::vector<uint8_t>& f) { return get_u32(f, fixture_layout::info_table + 8); }
// The lambdas in the table call this only when they are applied, so the fixture is not built while
// the program's static objects are being set up.
uint32_t payload_start() { return fixture().address_of("payload_start"); }

// Where one change would trip an earlier check, a case patches a second field to get past it: the
// cut to 0x2000 also sets the header's end address, so only .data's extent is left to object to.
// Sixteen directories from 0xB8 would end at 0x138, past the section table's start at 0xE8, where
// six fit. In the stream cases, the 12-byte XZ footer ends at the size word: its magic ends at -1,
// its backward size starts at -8, and -18 falls in the Index before it.
const Damage damages[] = {
    {"empty file", [](auto& f) { f.clear(); }, "truncated"},
    {"cut inside the PE headers", [](auto& f) { f.resize(0x100); }, "truncated"},
    {"cut inside .text", [](auto& f) { f.resize(0x2000); }, "end address"},
    {"one byte short", [](auto& f) { f.pop_back(); }, "end address"},
    {"one byte appended", [](auto& f) { f.push_back(0); }, "end address"},
    {"cut, header end address following", [](auto& f) { f.resize(0x2000); put_u32(f, 0x2C, 0x2000); },
     ".data file bytes end"},
    {"no MZ", [](auto& f) { f[0] = 'Z'; f[1] = 'M'; }, "\"MZ\""},
    {"image magic", [](auto& f) { put_u32(f, 0x24, 0x18286F01); }, "image magic"},
    {"byte-order word", [](auto& f) { put_u32(f, 0x30, 0x01020304); }, "byte-order"},
    {"table marker", [](auto& f) { put_u32(f, 0x34, 0); }, "marker"},
    {"PE header offset", [](auto& f) { put_u32(f, 0x3C, 0x80); }, "PE header offset"},
    {"PE signature", [](auto& f) { f[0x41] = 'X'; }, "\"PE\\0\\0\""},
    {"machine", [](auto& f) { f[0x44] = 0x4C; f[0x45] = 0x01; }, "not 32-bit ARM"},
    {"three sections", [](auto& f) { f[0x46] = 3; }, "3 sections"},
    {"PE32+ magic", [](auto& f) { f[0x59] = 0x02; }, "not PE32"},
    {"directories overrun", [](auto& f) { put_u32(f, 0xB4, 16); }, "overrun"},
    {"header start address", [](auto& f) { put_u32(f, 0x28, 0x1000); }, "start address"},
    {"header end address", [](auto& f) { add_u32(f, 0x2C, 0x200); }, "end address"},
    {"section renamed", [](auto& f) { f[text_entry + 1] = 'c'; }, "sections are"},
    {"file alignment 0", [](auto& f) { put_u32(f, 0x7C, 0); }, "power of two"},
    {".text moved", [](auto& f) { add_u32(f, text_entry + raw_pointer, 0x200); }, ".text must start"},
    {".text longer in memory", [](auto& f) { add_u32(f, text_entry + virtual_size, 0x1000); }, ".text sizes"},
    {"SizeOfCode", [](auto& f) { add_u32(f, 0x5C, 0x1000); }, ".text sizes"},
    {".data file offset", [](auto& f) { add_u32(f, data_entry + raw_pointer, 0x200); }, ".data must follow"},
    {"BaseOfData", [](auto& f) { add_u32(f, 0x70, 0x1000); }, ".data must follow"},
    {".data past the file", [](auto& f) { add_u32(f, data_entry + raw_size, 0x200); }, ".data file bytes end"},
    {".data raw size unaligned", [](auto& f) { add_u32(f, data_entry + raw_size, -0x100); }, "file alignment"},
    {".data virtual size", [](auto& f) { add_u32(f, data_entry + virtual_size, 0x200); }, "SizeOfInitializedData"},
    {"SizeOfImage one page more", [](auto& f) { add_u32(f, 0x90, 0x1000); }, "SizeOfImage"},
    {"SizeOfImage unrounded", [](auto& f) { put_u32(f, 0x90, get_u32(f, 0x70) + get_u32(f, data_entry + virtual_size)); },
     "SizeOfImage"},
    {"entry point in the headers", [](auto& f) { put_u32(f, 0x68, 0x100); }, "entry point"},
    {"odd entry point", [](auto& f) { add_u32(f, 0x68, 1); }, "not a multiple of 4"},
    {"entry point between two A32 instructions", [](auto& f) { add_u32(f, 0x68, 2); }, "not a multiple of 4"},
    {"SizeOfHeaders 0", [](auto& f) { put_u32(f, 0x94, 0); }, "does not cover the headers"},
    {"SizeOfHeaders short of the section table", [](auto& f) { put_u32(f, 0x94, 0x130); },
     "does not cover the headers"},
    {".text not executable", [](auto& f) { put_u32(f, text_entry + characteristics, 0x40000020); },
     "lack the execute flag"},
    {"import directory past the image",
     [](auto& f) {
         // The word at 0x90 is SizeOfImage, so the directory starts at the first address beyond
         // the image.
         put_u32(f, import_directory, get_u32(f, 0x90));
         put_u32(f, import_directory + 4, 0x28);
     },
     "import data directory"},
    {"import directory running out of the image",
     [](auto& f) {
         // The start is inside the image, but 0x10 bytes from 8 before the end run 8 bytes over. A
         // check of the start alone would accept this.
         put_u32(f, import_directory, get_u32(f, 0x90) - 8);
         put_u32(f, import_directory + 4, 0x10);
     },
     "reaches outside the image"},
    {"import directory size wrapping",
     [](auto& f) {
         // In 32 bits 0x2000 + 0xFFFFF000 wraps to 0x1000, which looks like an end inside the
         // image. The reader has to refuse it all the same.
         put_u32(f, import_directory, 0x2000);
         put_u32(f, import_directory + 4, 0xFFFFF000);
     },
     "reaches outside the image"},
    {"certificate directory past the file",
     [](auto& f) {
         // In PE the certificate directory holds a file offset where the others hold addresses, so
         // its limit is the file size and not SizeOfImage, which is larger here.
         put_u32(f, certificate_directory, uint32_t(f.size()));
         put_u32(f, certificate_directory + 4, 8);
     },
     "reaches outside the file"},
    {"info table past .text", [](auto& f) { put_u32(f, 0x38, get_u32(f, 0x70)); }, "information table offset"},
    {"info record length 1",
     [](auto& f) { put_u32(f, fixture_layout::info_table, 1); }, "length 1 words"},
    {"info record past .text",
     [](auto& f) { put_u32(f, fixture_layout::info_table, 0x100000); }, "runs past the end of .text"},
    {"no KLSZ tag", [](auto& f) { f[fixture_layout::info_table + 4] = 'X'; }, "no KLSZ record"},
    {"KLSZ of five words",
     [](auto& f) {
         // With five words the next record's length is read at table + 20, the place of the sixth
         // word. The zero there ends the table, which leaves the record's own length as the only
         // fault.
         put_u32(f, fixture_layout::info_table, 5);
         put_u32(f, fixture_layout::info_table + 20, 0);
     },
     "KLSZ record has 5 words"},
    {"KLSZ offset past the file",
     [](auto& f) { put_u32(f, fixture_layout::info_table + 8, uint32_t(f.size())); }, "outside the file"},
    {"KLSZ offset on the last bytes of the file",
     [](auto& f) { put_u32(f, fixture_layout::info_table + 8, uint32_t(f.size()) - 2); }, "outside the file"},
    {"KLSZ offset in .data",
     [](auto& f) { put_u32(f, fixture_layout::info_table + 8, get_u32(f, 0x70)); }, "outside .text"},
    {"zeroed data one byte past the reserve",
     [](auto& f) { put_u32(f, klsz_zeroed_size, reserve_room - get_u32(f, unpacked_size_word(f)) + 1); },
     "the kernel reserve holds"},
    {"zeroed data of 4 GiB less one",
     [](auto& f) { put_u32(f, klsz_zeroed_size, 0xFFFFFFFF); }, "the kernel reserve holds"},
    {"unpacked size past the reserve",
     [](auto& f) { put_u32(f, unpacked_size_word(f), reserve_room); }, "the kernel reserve holds"},
    {"unpacked-size word one more", [](auto& f) { add_u32(f, unpacked_size_word(f), 1); },
     "unpacked-size word 0x14942b1 differs from the unpacked size 0x14942b0 that the payload's Index gives"},
    {"unpacked-size word zero", [](auto& f) { put_u32(f, unpacked_size_word(f), 0); },
     "differs from the unpacked size 0x14942b0"},
    {"stream footer magic overwritten", [](auto& f) { f[unpacked_size_word(f) - 1] = 'X'; },
     "no XZ stream footer and Index end at the unpacked-size word"},
    {"stream footer backward size overwritten", [](auto& f) { f[unpacked_size_word(f) - 8] ^= 1; },
     "no XZ stream footer and Index end at the unpacked-size word"},
    {"Index record overwritten", [](auto& f) { f[unpacked_size_word(f) - 12 - 8 + 2] ^= 0x01; },
     "no XZ stream footer and Index end at the unpacked-size word"},
    {"KLSZ offset inside the payload",
     [](auto& f) {
         // The place must be worked out before the next line redirects the KLSZ offset. Writing
         // 0x1000 there gives a size small enough for the kernel reserve, so the missing footer in
         // front of it is what gives the wrong offset away.
         const uint32_t moved = unpacked_size_word(f) - 0x100;
         put_u32(f, fixture_layout::info_table + 8, moved);
         put_u32(f, moved, 0x1000);
     },
     "no XZ stream footer and Index end at the unpacked-size word"},
    {"stream header overwritten", [](auto& f) { f[payload_start()] = 0; }, "lacks its stream header at"},
    {"stream header flags overwritten", [](auto& f) { f[payload_start() + 7] = 0; }, "lacks its stream header at"},
};

TEST(Imginfo, RejectsDamagedImages)
{
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        // Each case starts from an undamaged copy, so no damage carries over to the next.
        std::vector<uint8_t> file = fixture().bytes;
        d.apply(file);

        const imginfo::ReadResult result = imginfo::read_boot_image(file.data(), file.size());
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.error.find(d.message), std::string::npos) << result.error;

        const CommandRun run = run_imginfo(file);
        // Status 1 means that the file was read and refused; a wrong call or an unreadable file
        // gives 2, as the tests below check.
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_NE(run.output.find("not a boot image: "), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(d.message), std::string::npos) << run.output;
    }
}

// Every byte of the headers and the information table damaged in turn, each copy
// held in a buffer of exactly its size: whatever the reader decides, it stays
// inside the file (which the sanitizer build checks), and what it accepts is still
// consistent.
TEST(Imginfo, DamagedHeaderBytesAreReadSafely)
{
    const std::vector<uint8_t>& good = fixture().bytes;
    std::vector<uint32_t> offsets;
    for (uint32_t at = 0; at < 0x140; ++at)
        offsets.push_back(at);
    // 28 bytes cover the six-word record and the zero word that ends the table. With the 0x140
    // header bytes that makes 348 offsets, each tried with four masks.
    for (uint32_t at = fixture_layout::info_table; at < fixture_layout::info_table + 28; ++at)
        offsets.push_back(at);

    for (uint32_t at : offsets) {
        // XOR with a nonzero mask changes the byte in every case. 0xFF inverts it whole, while the
        // others flip one bit, so fields move by large steps as well as by one.
        for (uint8_t value : {0xFF, 0x80, 0x10, 0x01}) {
            std::vector<uint8_t> file(good);
            file[at] ^= value;
            const imginfo::ReadResult result = imginfo::read_boot_image(file.data(), file.size());
            // Acceptance is no failure here, since some header bytes may change without making the
            // image inconsistent.
            if (result.ok) {
                EXPECT_EQ(result.image.header.end_address, file.size()) << "byte " << at;
                // 4ull makes the sum 64 bits wide, so an offset just below 4 GiB cannot wrap round
                // and pass.
                EXPECT_LE(result.image.kernel_size.unpacked_size_offset + 4ull, file.size()) << "byte " << at;
            } else {
                EXPECT_FALSE(result.error.empty()) << "byte " << at;
            }
        }
    }
}

TEST(Imginfo, UsageAndUnreadableFile)
{
    for (const char* arguments : {"", " --help", " -h", " --version", " a.img b.img"}) {
        SCOPED_TRACE(arguments);
        // The stream that should stay silent is dropped inside the parentheses. Text sent to the
        // wrong stream is therefore lost, and the comparison with the usage line fails.
        const bool asks_for_help = std::string(arguments) == " --help" || std::string(arguments) == " -h";
        // Help on stdout alone; a wrong call's usage on stderr.
        const CommandRun run = run_command_with_stderr("(" + std::string(ORVANE_IMGINFO) + arguments +
                                                       (asks_for_help ? " 2>/dev/null)" : " >/dev/null)"));
        EXPECT_EQ(run.exit_status, asks_for_help ? 0 : 2);
        EXPECT_EQ(run.output.rfind("usage: orvane-imginfo IMAGE\n", 0), 0u) << run.output;
    }

    const CommandRun missing = run_command_with_stderr(std::string(ORVANE_IMGINFO) + " /nonexistent/image");
    EXPECT_EQ(missing.exit_status, 2);
    EXPECT_NE(missing.output.find("cannot open"), std::string::npos) << missing.output;
}

// A folder, an endless device or pipe and a huge sparse file: each gets its message
// and status, read in bounded memory (the limit on the address space makes a tool
// that reads them whole fail rather than take the machine's memory).
TEST(Imginfo, UnreadableEndlessOrHugeInput)
{
    char folder[] = "/tmp/imginfo-input-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string sparse = std::string(folder) + "/sparse.img";
    // truncate sets the size without writing data. 4400000000 is above 2^32: cut to 32 bits it
    // would be 105032704, which is below the 256 MiB limit, so a size kept in too narrow a type
    // would show up as a different message.
    ASSERT_EQ(run_command("truncate -s 4400000000 " + sparse).exit_status, 0);
    const std::string tool = ORVANE_IMGINFO;
    const struct {
        const char* what;
        std::string command;
        int exit_status;
        std::string message;
    } cases[] = {
        {"folder", tool + " " + folder, 2, "orvane-imginfo: " + std::string(folder) + ": cannot read: Is a directory\n"},
        {"endless device", tool + " /dev/zero", 1, "orvane-imginfo: /dev/zero: not a boot image: larger than 256 MiB\n"},
        {"endless pipe", "yes | " + tool + " /dev/stdin", 1,
         "orvane-imginfo: /dev/stdin: not a boot image: larger than 256 MiB\n"},
        {"sparse file of 4.4 GB", tool + " " + sparse, 1,
         "orvane-imginfo: " + sparse + ": not a boot image: larger than 256 MiB\n"},
    };
    const std::string limit = memory_limit();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The order of the redirections matters: stderr first goes to the captured output, and
        // only then is stdout discarded. The other way round, both would be lost. What remains is
        // stderr alone, compared in full.
        const CommandRun run = run_command("(" + limit + c.command + ") 2>&1 >/dev/null");
        EXPECT_EQ(run.exit_status, c.exit_status);
        EXPECT_EQ(run.output, c.message);
    }
    // rmdir removes only an empty folder, so the sparse file has to go first.
    unlink(sparse.c_str());
    rmdir(folder);
}

// Section names come from the file: they reach the report and the refusal only as
// printable ASCII.
TEST(Imginfo, SectionNamesArePrintable)
{
    std::vector<uint8_t> file = fixture().bytes;
    // All eight bytes of the field are used, with no terminating zero. The escape and 0xC3 each
    // become '?', while 0x28 is a plain '(' and stays, which gives ".t?[2J?(".
    const uint8_t name[8] = {'.', 't', 0x1B, '[', '2', 'J', 0xC3, 0x28};  // an escape, broken UTF-8
    std::copy(name, name + 8, file.begin() + text_entry);

    const imginfo::ReadResult result = imginfo::read_boot_image(file.data(), file.size());
    EXPECT_FALSE(result.ok);
    // The section names are filled in even when the read is refused, because the refusal quotes
    // them.
    EXPECT_EQ(result.image.sections[0].name, ".t?[2J?(");
    const CommandRun run = run_imginfo(file);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.output.find("sections are \".t?[2J?(\" and \".data\""), std::string::npos) << run.output;
    // This holds whether char is signed or not: a byte from 0x80 up is either negative and below
    // 0x20, or above 0x7F.
    for (const char c : run.output)
        EXPECT_TRUE((c >= 0x20 && c < 0x7F) || c == '\n') << "byte " << int(uint8_t(c));
}

}  // namespace
