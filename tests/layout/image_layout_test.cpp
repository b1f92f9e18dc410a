// image_layout_test --image=IMAGE [--kernel=KERNEL] [--require]
//
// Checks a built boot image byte by byte against the layout rules, with its own
// reads (not the orvane-imginfo library), its symbol listing IMAGE.syms (nm -n),
// xz for the payload and orvane-imginfo's report. Without --require a missing
// image skips the run (exit 77).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// main fills these four before RUN_ALL_TESTS and the tests only read them, so the tests can run in
// any order or alone. An empty kernel_path means that there is no kernel to compare the unpacked
// payload with.
std::string image_path;
std::string kernel_path;
std::vector<uint8_t> image;
std::map<std::string, uint32_t> symbols;

// Symbol values and header words index the image vector directly: an address in the image and an
// offset in the file are the same number throughout these tests.
constexpr uint32_t text_start = 0x1000;
constexpr uint32_t section_alignment = 0x1000;
constexpr uint32_t file_alignment = 0x200;

uint32_t u32(uint32_t at)
{
    // Each byte is widened before its shift, so a high top byte never lands in the sign bit of an
    // int. at() throws past the end, so a wrong offset fails the test instead of reading outside
    // the vector.
    return uint32_t(image.at(at)) | uint32_t(image.at(at + 1)) << 8 | uint32_t(image.at(at + 2)) << 16 |
        uint32_t(image.at(at + 3)) << 24;
}

uint32_t symbol(const std::string& name)
{
    // A missing name fails the test but does not stop it: the caller goes on with address 0, and
    // the comparisons that follow may then fail as well.
    const auto found = symbols.find(name);
    if (found == symbols.end())
        ADD_FAILURE() << "no symbol " << name << " in " << image_path << ".syms";
    return found == symbols.end() ? 0 : found->second;
}

std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "address type name" lines as nm -n writes them.
std::map<std::string, uint32_t> read_symbols(const std::string& path)
{
    std::map<std::string, uint32_t> table;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string address, type, name;
        // A line with fewer than three fields is dropped, as for an undefined symbol, which nm
        // prints without an address. If a name occurs twice, the later line wins.
        if (fields >> address >> type >> name)
            table[name] = uint32_t(std::strtoul(address.c_str(), nullptr, 16));
    }
    return table;
}

// With alignment 0x1000, 0x2345 becomes 0x3344 / 0x1000 * 0x1000 = 0x3000, while 0x3000 stays as
// it is.
uint32_t align_up(uint32_t value, uint32_t alignment) { return (value + alignment - 1) / alignment * alignment; }

TEST(ImageLayout, PrologueHeaderWordsAndFill)
{
    // The padding loop below indexes without a bounds check up to text_start, so a shorter image
    // has to end the test here.
    ASSERT_GE(image.size(), 0x1000u);
    EXPECT_EQ(image[0], 'M');
    EXPECT_EQ(image[1], 'Z');
    // Stored little-endian, this word begins with the bytes 4D 5A, the same "MZ" that was just
    // checked as characters.
    EXPECT_EQ(u32(0x00), 0xE2255A4Du);
    EXPECT_EQ(u32(0x04), 0xE2255A4Du);
    for (uint32_t at = 0x08; at < 0x20; at += 4)
        EXPECT_EQ(u32(at), 0xE1A00000u) << "at " << at;
    EXPECT_EQ(u32(0x20), 0xEA0003F6u);

    EXPECT_EQ(u32(0x24), 0x016F2818u);
    EXPECT_EQ(u32(0x28), 0u);
    // The start address before it is 0, so the end address equals the file size. Zeroed memory
    // beyond the file is not counted here.
    EXPECT_EQ(u32(0x2C), image.size());
    EXPECT_EQ(u32(0x30), 0x04030201u);
    EXPECT_EQ(u32(0x34), 0x45454545u);
    EXPECT_EQ(u32(0x38), symbol("image_info_table"));
    EXPECT_EQ(u32(0x3C), 0x40u);

    EXPECT_EQ(u32(0x138), 0xE320F000u);
    EXPECT_EQ(u32(0x13C), 0xE320F000u);
    // ASSERT stops at the first bad byte; EXPECT could print up to 0xEC0 = 3776 failures.
    for (uint32_t at = 0x140; at < text_start; ++at)
        ASSERT_EQ(image[at], 0) << "non-zero header padding at " << at;
}

TEST(ImageLayout, InfoTableHoldsOneKernelSizeRecord)
{
    const uint32_t table = u32(0x38);
    // The length counts words and includes itself: 6 words are 24 bytes, so the next record's
    // length would lie at table + 24, where a zero ends the table. The word at table + 12 is not
    // checked here; ImginfoAgrees compares it with the report.
    EXPECT_EQ(u32(table), 6u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image.at(table + 4)), 4), "KLSZ");
    EXPECT_EQ(u32(table + 8), symbol("unpacked_size_word"));
    EXPECT_EQ(u32(table + 16), 0x8000u);
    EXPECT_EQ(u32(table + 20), 0x10000u);
    EXPECT_EQ(u32(table + 24), 0u) << "the table ends after KLSZ";
}

// The .text and .data boundaries follow from the size word's place.
TEST(ImageLayout, SectionsFollowThePayload)
{
    // A size word at 0x5ABC ends at 0x5AC0 and puts .data at 0x6000, with zeros between. One at
    // 0x5FFC ends at 0x6000 exactly and leaves no padding.
    const uint32_t size_word_end = symbol("unpacked_size_word") + 4;
    const uint32_t data_start = align_up(size_word_end, section_alignment);
    EXPECT_EQ(u32(0x70), data_start) << "BaseOfData";
    EXPECT_EQ(symbol("global_offset_table"), data_start);
    EXPECT_EQ(u32(0x5C), data_start - text_start) << "SizeOfCode";
    for (uint32_t at = size_word_end; at < data_start && at < image.size(); ++at)
        ASSERT_EQ(image[at], 0) << "non-zero .text padding at " << at;
    EXPECT_GT(image.size(), data_start);
    // data_start is a multiple of 0x1000 and so of 0x200, which makes this a check that the file
    // itself ends on a file-alignment boundary.
    EXPECT_EQ((image.size() - data_start) % file_alignment, 0u);
    EXPECT_EQ(u32(0x68), symbol("uefi_image_entry")) << "AddressOfEntryPoint";
    EXPECT_LT(symbol("image_info_table"), symbol("payload_start"));
}

// Beyond the file lie the zeroed data, the 4 KiB boot stack and the unpack arena
// above the stack top. The declared size (the .data virtual extent, then
// SizeOfImage) reaches the arena's end, so a PE loader hands over all of it.
TEST(ImageLayout, DeclaredSizeCoversStackAndArena)
{
    const uint32_t data_start = u32(0x70);
    // 0x110 is the section table entry of .data, and its VirtualSize is the word at 8 in that
    // entry.
    const uint32_t data_virtual_size = u32(0x110 + 8);
    const uint32_t stack = symbol("boot_code_stack");
    // The arena size comes from the KLSZ record, at table + 20. A stack at 0x7000 has its top at
    // 0x8000, and an arena of 0x10000 above it ends at 0x18000.
    const uint32_t arena_end = stack + 0x1000 + u32(u32(0x38) + 20);
    EXPECT_GE(stack, image.size()) << "the stack overlaps the file";
    // Two roundings follow each other. With .data at 0x6000 and an arena end of 0x18010, the
    // extent 0x12010 rounds up to 0x12200, and the image end 0x18200 then rounds up to 0x19000.
    EXPECT_EQ(data_virtual_size, align_up(arena_end - data_start, file_alignment)) << ".data VirtualSize";
    EXPECT_EQ(u32(0x90), align_up(data_start + data_virtual_size, section_alignment)) << "SizeOfImage";
}

// xz must accept exactly [payload_start, unpacked_size_word) as one whole stream and
// unpack it to the size that the word holds.
TEST(ImageLayout, PayloadUnpacksToTheSizeWord)
{
    const uint32_t start = symbol("payload_start");
    const uint32_t size_word = symbol("unpacked_size_word");
    // Both bounds must hold before the payload is cut out: the length is an unsigned difference
    // that would wrap, and the write reads straight from the vector's memory.
    ASSERT_LT(start, size_word);
    ASSERT_LE(size_word + 4, image.size());

    char path[] = "/tmp/layout-payload-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const ssize_t length = size_word - start;
    ASSERT_EQ(write(fd, &image[start], length), length);
    close(fd);

    const std::vector<uint8_t> kernel = kernel_path.empty() ? std::vector<uint8_t>() : read_file(kernel_path);
    uint64_t unpacked = 0;
    bool same_as_kernel = !kernel.empty();
    FILE* out = popen((std::string(ORVANE_XZ) + " -dc " + path).c_str(), "r");
    ASSERT_NE(out, nullptr);
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, out)) > 0) {
        // The size test comes first, so memcmp never reads past the kernel. After a mismatch the
        // loop still reads to the end, because the total is needed and xz must be able to finish
        // writing.
        if (same_as_kernel)
            same_as_kernel = unpacked + n <= kernel.size() && std::memcmp(&kernel[unpacked], chunk, n) == 0;
        unpacked += n;
    }
    // pclose waits for xz to exit, so the payload file is removed only when nothing reads it any
    // more.
    const int status = pclose(out);
    unlink(path);

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "xz rejects the payload";
    EXPECT_EQ(unpacked, u32(size_word));
    if (!kernel.empty()) {
        EXPECT_EQ(kernel.size(), u32(size_word));
        EXPECT_TRUE(same_as_kernel) << "the payload does not unpack to " << kernel_path;
    }
    std::printf("payload %u bytes, unpacked %u bytes\n", unsigned(length), unsigned(u32(size_word)));
}

// orvane-imginfo reports what the reads above find.
TEST(ImageLayout, ImginfoAgrees)
{
    FILE* out = popen((std::string(ORVANE_IMGINFO) + " " + image_path).c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::map<std::string, uint32_t> report;
    char line[256];
    while (std::fgets(line, sizeof line, out)) {
        char name[128];
        char value[64];
        // Only lines of the form "name = value" count. The widths leave room for the terminating
        // zero in the 128 and 64 byte buffers.
        if (std::sscanf(line, "%127s = %63s", name, value) == 2)
            report[name] = uint32_t(std::strtoul(value, nullptr, 0));
    }
    ASSERT_EQ(pclose(out), 0) << "orvane-imginfo rejects the image";

    const std::pair<const char*, uint32_t> expected[] = {
        {"file_size", uint32_t(image.size())},
        {"header.magic", u32(0x24)},
        {"header.end_address", u32(0x2C)},
        {"header.info_table_offset", u32(0x38)},
        {"header.pe_header_offset", u32(0x3C)},
        {"fill.0", u32(0x138)},
        {"klsz.unpacked_size_offset", symbol("unpacked_size_word")},
        {"klsz.kernel_zeroed_size", u32(u32(0x38) + 12)},
        {"klsz.kernel_offset", 0x8000},
        {"klsz.arena_size", 0x10000},
        {"unpacked_size_word", u32(symbol("unpacked_size_word"))},
        {"optional.entry_point", symbol("uefi_image_entry")},
        {"optional.base_of_data", symbol("global_offset_table")},
    };
    for (const auto& [name, value] : expected) {
        // Looking up an absent name with [] would insert 0 and could pass for a reported zero, so
        // its presence is asserted first.
        ASSERT_TRUE(report.count(name)) << "orvane-imginfo does not report " << name;
        EXPECT_EQ(report[name], value) << name;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // GoogleTest removes its own flags from argv here, before the loop looks for this program's
    // options.
    testing::InitGoogleTest(&argc, argv);
    bool require = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--image=", 0) == 0)
            image_path = arg.substr(8);
        else if (arg.rfind("--kernel=", 0) == 0)
            kernel_path = arg.substr(9);
        else if (arg == "--require")
            require = true;
    }
    if (image_path.empty()) {
        std::fprintf(stderr, "usage: image_layout_test --image=IMAGE [--kernel=KERNEL] [--require]\n");
        return 2;
    }
    image = read_file(image_path);
    // read_file returns an empty vector for a file that cannot be opened as well as for an empty
    // one, so both end here.
    if (image.empty()) {
        std::fprintf(stderr, "no image at %s%s\n", image_path.c_str(), require ? "" : ": skipped");
        return require ? 1 : 77;
    }
    // A missing listing gives an empty map; the failures then come from symbol() in the tests that
    // look names up.
    symbols = read_symbols(image_path + ".syms");
    if (!kernel_path.empty() && access(kernel_path.c_str(), R_OK) != 0)
        kernel_path.clear();  // compare sizes only
    return RUN_ALL_TESTS();
}
