// Parses the fixed headers first, then checks every size and offset that a boot
// loader, a PE loader or the boot code derives from them against the file.
#include "boot_image.hpp"

#include <cstdio>
#include <cstring>

#include "tools/unxz/stream_index.hpp"
#include "unpack/unpack.hpp"

namespace imginfo {
namespace {

// Parses a boot image held in memory and reports either a filled BootImage or the first reason to
// refuse it. read_boot_image runs the stages in order, and each relies on the ones before: the
// length check permits the fixed-offset reads, check_identity permits read_sections, and
// check_extent proves that .text lies inside the file, which read_info_table and check_payload
// need for their reads. The check functions return an empty string for success and a message
// otherwise. Bytes does no bounds checks, so moving a stage or loosening a check can turn a
// refusal into a read outside the buffer.
constexpr uint32_t image_magic = 0x016F2818;
constexpr uint32_t byte_order_word = 0x04030201;
constexpr uint32_t info_table_marker = 0x45454545;
constexpr uint32_t pe_header_offset = 0x40;
constexpr uint16_t machine_arm = 0x01C2;
constexpr uint16_t pe32_magic = 0x010B;
constexpr uint16_t optional_header_size = 0x90;
// Follows from the fixed layout: the optional header starts at 0x58 and takes 0x90 bytes, 0x58 +
// 0x90 = 0xE8.
constexpr size_t section_table_offset = 0xE8;
constexpr size_t section_entry_size = 40;
// 0xE8 + 2 * 40 = 0x138, plus two words of 4 bytes gives 0x140. It is also the least file length
// that read_headers may be given.
constexpr size_t headers_end = 0x140;  // section table, then the two fill words
constexpr uint32_t text_start = 0x1000;
constexpr uint32_t kernel_size_tag = 0x5A534C4B;  // "KLSZ"
constexpr uint32_t kernel_size_words = 6;
constexpr uint32_t scn_mem_execute = 0x20000000;
constexpr size_t certificate_directory = 4;  // its "RVA" is a file offset
// The firmware road's kernel reserve: 32 MiB, of which the kernel and its zeroed
// data get all but the 20 KiB below the kernel's place.
constexpr uint64_t kernel_reserve_room = 0x2000000 - 0x5000;

// Indexed by directory number in check_extent. The six names match the six entries that
// read_directories keeps at most; a larger optional header would need more names.
const char* const directory_names[] = {"export", "import", "resource", "exception", "certificate",
                                       "base relocation"};

// Little-endian fields of a buffer whose length was checked beforehand.
struct Bytes {
    const uint8_t* data;
    uint16_t u16(size_t at) const { return uint16_t(data[at] | data[at + 1] << 8); }
    // The upper half is widened to uint32_t before the shift; as a promoted int, a value of 0x8000
    // or more would overflow it.
    uint32_t u32(size_t at) const { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; }
};

std::string hex(uint64_t value)
{
    // Room for "0x", 16 digits and the terminator, 19 characters.
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// Names and tags from the file as printable ASCII, so that a damaged or hostile
// file cannot write control bytes or broken UTF-8 to a terminal.
char printable(uint8_t c) { return (c >= 0x20 && c < 0x7F) ? char(c) : '?'; }

// Takes the lowest byte first, which is the order of the bytes in the file: 0x5A534C4B gives 4B 4C
// 53 5A, "KLSZ".
std::string tag_text(uint32_t tag)
{
    std::string text;
    for (int i = 0; i < 4; ++i)
        text += printable(uint8_t(tag >> (8 * i)));
    return text;
}

// Zero is refused explicitly, since 0 & (0 - 1) is 0 too. The divisions by an alignment in
// check_extent depend on this.
bool is_power_of_two(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// The alignment must not be zero. The sum is made in 64 bits, so an end close to 4 GiB does not
// wrap: 0x6200 with 0x1000 gives 0x71FF / 0x1000 = 7, so 0x7000.
uint64_t align_up(uint64_t value, uint32_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// Copies without judging, so that the checks can quote the values they refuse. All offsets are
// constants below headers_end, hence the caller's length check covers them whatever the file says.
// They assume a PE header at 0x40, which check_identity confirms afterwards.
void read_headers(Bytes b, BootImage& image)
{
    for (int i = 0; i < 9; ++i)
        image.prologue[i] = b.u32(4 * i);
    // The order of the values must match the order of the members in the struct, here and for the
    // COFF header below.
    image.header = {b.u32(0x24), b.u32(0x28), b.u32(0x2C), b.u32(0x30), b.u32(0x34), b.u32(0x38), b.u32(0x3C)};
    // These offsets hold only with a section table of two entries, which check_identity insists
    // on.
    image.fill_words[0] = b.u32(0x138);
    image.fill_words[1] = b.u32(0x13C);

    image.coff = {b.u16(0x44), b.u16(0x46), b.u32(0x48), b.u32(0x4C), b.u32(0x50), b.u16(0x54), b.u16(0x56)};

    PeOptionalHeader& o = image.optional;
    o.magic = b.u16(0x58);
    o.major_linker_version = b.data[0x5A];
    o.minor_linker_version = b.data[0x5B];
    o.size_of_code = b.u32(0x5C);
    o.size_of_initialized_data = b.u32(0x60);
    o.size_of_uninitialized_data = b.u32(0x64);
    o.entry_point = b.u32(0x68);
    o.base_of_code = b.u32(0x6C);
    o.base_of_data = b.u32(0x70);
    o.image_base = b.u32(0x74);
    o.section_alignment = b.u32(0x78);
    o.file_alignment = b.u32(0x7C);
    o.major_os_version = b.u16(0x80);
    o.minor_os_version = b.u16(0x82);
    o.major_image_version = b.u16(0x84);
    o.minor_image_version = b.u16(0x86);
    o.major_subsystem_version = b.u16(0x88);
    o.minor_subsystem_version = b.u16(0x8A);
    o.win32_version = b.u32(0x8C);
    o.size_of_image = b.u32(0x90);
    o.size_of_headers = b.u32(0x94);
    o.checksum = b.u32(0x98);
    o.subsystem = b.u16(0x9C);
    o.dll_characteristics = b.u16(0x9E);
    o.stack_reserve = b.u32(0xA0);
    o.stack_commit = b.u32(0xA4);
    o.heap_reserve = b.u32(0xA8);
    o.heap_commit = b.u32(0xAC);
    o.loader_flags = b.u32(0xB0);
    o.directory_count = b.u32(0xB4);
}

// The directories that fit in the optional header; more is an error checked later.
void read_directories(Bytes b, BootImage& image)
{
    // The directories start 0x60 bytes into the optional header: (0x90 - 0x60) / 8 = 6 entries.
    const uint32_t room = (optional_header_size - 0x60) / 8;
    // The count comes unchecked from the file, so it is capped before it steers any read. With the
    // cap the last entry ends at 0xB8 + 6 * 8 = 0xE8, where the section table begins.
    const uint32_t count = image.optional.directory_count < room ? image.optional.directory_count : room;
    for (uint32_t i = 0; i < count; ++i)
        image.optional.directories.push_back({b.u32(0xB8 + 8 * i), b.u32(0xBC + 8 * i)});
}

// Needs a section_count that check_identity has accepted. Two entries end at 0x138, inside the
// checked length, while an unchecked count of 65535 would read far beyond it.
void read_sections(Bytes b, BootImage& image)
{
    for (size_t i = 0; i < image.coff.section_count; ++i) {
        const size_t at = section_table_offset + i * section_entry_size;
        PeSection s;
        // A name that fills all eight bytes has no terminator, so the loop stops at eight as well
        // as at a zero byte.
        for (size_t i = 0; i < 8 && b.data[at + i] != '\0'; ++i)
            s.name += printable(b.data[at + i]);
        s.virtual_size = b.u32(at + 8);
        s.virtual_address = b.u32(at + 12);
        s.raw_size = b.u32(at + 16);
        s.raw_pointer = b.u32(at + 20);
        s.relocations_pointer = b.u32(at + 24);
        s.line_numbers_pointer = b.u32(at + 28);
        s.relocation_count = b.u16(at + 32);
        s.line_number_count = b.u16(at + 34);
        s.characteristics = b.u32(at + 36);
        image.sections.push_back(s);
    }
}

// The fixed words that make a file a boot image at all.
std::string check_identity(Bytes b, const BootImage& image)
{
    // Taken from the raw bytes, where the signature overlaps the first prologue word.
    if (b.data[0] != 'M' || b.data[1] != 'Z')
        return "no \"MZ\" signature at offset 0";
    if (image.header.magic != image_magic)
        return "image magic at 0x24 is " + hex(image.header.magic) + ", expected " + hex(image_magic);
    if (image.header.byte_order != byte_order_word)
        return "byte-order word at 0x30 is " + hex(image.header.byte_order) + ", expected " + hex(byte_order_word);
    if (image.header.table_marker != info_table_marker)
        return "information-table marker at 0x34 is " + hex(image.header.table_marker) + ", expected " +
            hex(info_table_marker);
    // The other reads use constant offsets, so a header placed elsewhere, even a valid one, would
    // have been misread.
    if (image.header.pe_header_offset != pe_header_offset)
        return "PE header offset at 0x3c is " + hex(image.header.pe_header_offset) + ", expected 0x40";
    if (b.u32(pe_header_offset) != 0x00004550)
        return "no \"PE\\0\\0\" signature at 0x40";
    if (image.coff.machine != machine_arm)
        return "PE machine " + hex(image.coff.machine) + " is not 32-bit ARM (0x1c2)";
    // check_extent takes sections[0] and sections[1] without looking at the size, and the fill
    // words are read right behind the second entry.
    if (image.coff.section_count != 2)
        return "PE header lists " + std::to_string(image.coff.section_count) + " sections, expected 2";
    if (image.coff.optional_header_size != optional_header_size)
        return "optional header size " + hex(image.coff.optional_header_size) + ", expected 0x90";
    if (image.optional.magic != pe32_magic)
        return "optional header magic " + hex(image.optional.magic) + " is not PE32 (0x10b)";
    // read_directories stored six at most, so a count of 7 is larger than what was kept and ends
    // here. After this, count and vector size agree.
    if (image.optional.directory_count > image.optional.directories.size())
        return std::to_string(image.optional.directory_count) + " data directories overrun the optional header";
    return "";
}

// Sizes and addresses: the boot loader's view (header end address), the PE
// loader's (sections, SizeOfImage) and the rules that tie them to the file.
std::string check_extent(const BootImage& image)
{
    const ImageHeaderWords& h = image.header;
    const PeOptionalHeader& o = image.optional;
    const PeSection& text = image.sections[0];
    const PeSection& data = image.sections[1];

    if (h.start_address != 0)
        return "header start address " + hex(h.start_address) + ", expected 0";
    // The header word has 32 bits, so a file of 4 GiB or more can never match. Later casts of
    // offsets to uint32_t rest on this.
    if (h.end_address != image.file_size)
        return "header end address " + hex(h.end_address) + " differs from the file length " + hex(image.file_size);
    if (text.name != ".text" || data.name != ".data")
        return "sections are \"" + text.name + "\" and \"" + data.name + "\", expected .text and .data";
    // Comes ahead of the remainders and the rounding below, which would divide by a zero
    // alignment.
    if (!is_power_of_two(o.section_alignment) || !is_power_of_two(o.file_alignment))
        return "section alignment " + hex(o.section_alignment) + " or file alignment " + hex(o.file_alignment) +
            " is not a power of two";
    if (o.size_of_headers > text_start)
        return "SizeOfHeaders " + hex(o.size_of_headers) + " reaches past the start of .text";
    // Together with the check above this leaves 0x138 to 0x1000.
    if (o.size_of_headers < section_table_offset + 2 * section_entry_size)
        return "SizeOfHeaders " + hex(o.size_of_headers) + " does not cover the headers and the section table";

    // Equal address and file offset let the rest of the reader use an address in .text directly as
    // an index into the file.
    if (text.virtual_address != text_start || text.raw_pointer != text_start || o.base_of_code != text_start)
        return ".text must start at 0x1000 in the file and in memory (address " + hex(text.virtual_address) +
            ", file offset " + hex(text.raw_pointer) + ", BaseOfCode " + hex(o.base_of_code) + ")";
    if ((text.characteristics & scn_mem_execute) == 0)
        return ".text characteristics " + hex(text.characteristics) + " lack the execute flag";
    // With equal sizes .text has no part that exists only in memory, so text_end below is its end
    // in the file as well.
    if (text.virtual_size != text.raw_size || o.size_of_code != text.virtual_size)
        return ".text sizes disagree: VirtualSize " + hex(text.virtual_size) + ", SizeOfRawData " +
            hex(text.raw_size) + ", SizeOfCode " + hex(o.size_of_code);

    // Added in 64 bits: 0x1000 + 0xFFFFFFFF would wrap to 0xFFF in 32.
    const uint64_t text_end = uint64_t(text.virtual_address) + text.virtual_size;
    if (data.virtual_address != text_end || data.raw_pointer != data.virtual_address ||
        o.base_of_data != data.virtual_address)
        return ".data must follow .text directly at the same file offset and address (.text ends at " +
            hex(text_end) + "; .data address " + hex(data.virtual_address) + ", file offset " +
            hex(data.raw_pointer) + ", BaseOfData " + hex(o.base_of_data) + ")";
    if (data.virtual_address % o.section_alignment != 0)
        return ".data address " + hex(data.virtual_address) + " is not a multiple of the section alignment";
    if (data.raw_size % o.file_alignment != 0)
        return ".data SizeOfRawData " + hex(data.raw_size) + " is not a multiple of the file alignment";
    // Since .data starts at text_end, this also proves text_end <= file_size. The reads in
    // read_info_table have no other guard against the end of the buffer.
    if (uint64_t(data.raw_pointer) + data.raw_size != image.file_size)
        return ".data file bytes end at " + hex(uint64_t(data.raw_pointer) + data.raw_size) +
            ", not at the end of the file " + hex(image.file_size);
    // VirtualSize may exceed the file bytes; the rest is memory that the PE loader fills with
    // zeros. SizeOfInitializedData is held against the larger, in-memory size.
    if (data.virtual_size < data.raw_size || data.virtual_size % o.file_alignment != 0 ||
        o.size_of_initialized_data != data.virtual_size)
        return ".data VirtualSize " + hex(data.virtual_size) + " must cover its file bytes " + hex(data.raw_size) +
            ", be a multiple of the file alignment and equal SizeOfInitializedData " +
            hex(o.size_of_initialized_data);

    // For .data at 0x5000 with VirtualSize 0x1200 and alignment 0x1000, the end 0x6200 rounds up
    // to 0x7000.
    const uint64_t image_end = align_up(uint64_t(data.virtual_address) + data.virtual_size, o.section_alignment);
    if (o.size_of_image != image_end)
        return "SizeOfImage " + hex(o.size_of_image) + " differs from the end of .data rounded up to the " +
            "section alignment " + hex(image_end);
    // The end is exclusive, so an empty .text has no valid entry point.
    if (o.entry_point < text.virtual_address || o.entry_point >= text_end)
        return "entry point " + hex(o.entry_point) + " lies outside .text";
    if (o.entry_point % 4 != 0)
        return "entry point " + hex(o.entry_point) + " is not a multiple of 4, as A32 code must be";
    for (size_t i = 0; i < o.directories.size(); ++i) {
        const DataDirectory& d = o.directories[i];
        // The certificate entry is measured against the file, the others against the image in
        // memory, which may be larger. An unused entry of zeros passes either way.
        const uint64_t limit = i == certificate_directory ? image.file_size : o.size_of_image;
        if (uint64_t(d.rva) + d.size > limit)
            return std::string(directory_names[i]) + " data directory (" + hex(d.rva) + ", " + hex(d.size) +
                " bytes) reaches outside the " + (i == certificate_directory ? "file" : "image");
    }
    return "";
}

// The payload is the XZ stream that ends where the unpacked-size word begins: its
// footer and Index, read backwards from there, must hold, the stream header must
// stand where the blocks they list begin (after the information table), and the
// Index must give the unpacked size that the word gives.
std::string check_payload(Bytes b, const BootImage& image, uint64_t table_end)
{
    static const uint8_t stream_magic[6] = {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00};
    const uint32_t size_word = image.kernel_size.unpacked_size_offset;
    // Has to precede the CRC of the stream header below.
    xzd_crc32_fill_table();
    StreamEnd stream;
    // size_word serves as the end of the data to search backwards from; read_info_table has
    // already placed it inside .text.
    if (!read_stream_end(b.data, size_word, &stream))
        return "no XZ stream footer and Index end at the unpacked-size word (" + hex(size_word) + ")";
    const uint8_t* header = b.data + stream.start;
    // The start is compared with the table's end first, so a stream that would overlap the table
    // is refused before its header is looked at. The 12 header bytes are six of magic, two of
    // flags and a CRC32 of the flags; the flags must repeat those of the footer.
    if (stream.start < table_end || std::memcmp(header, stream_magic, sizeof stream_magic) != 0 ||
        header[6] != stream.flags[0] || header[7] != stream.flags[1] ||
        xzd_crc32_update(0, header + 6, 2) != b.u32(stream.start + 8))
        return "the XZ stream that ends at " + hex(size_word) + " lacks its stream header at " +
            hex(stream.start) + ", where its Index puts the start";
    // Ties the word to the payload, so that a stale or damaged word is noticed without unpacking
    // anything.
    if (stream.unpacked != image.unpacked_size)
        return "unpacked-size word " + hex(image.unpacked_size) + " differs from the unpacked size " +
            hex(stream.unpacked) + " that the payload's Index gives";
    return "";
}

// Steps from record to record by each record's length word up to the zero word,
// inside .text; then finds "KLSZ" and the unpacked-size word it points at.
std::string read_info_table(Bytes b, BootImage& image)
{
    const PeSection& text = image.sections[0];
    const uint64_t text_end = uint64_t(text.virtual_address) + text.virtual_size;
    uint64_t at = image.header.info_table_offset;
    // Four bytes must remain for the first length word, even if it is the zero that ends the
    // table.
    if (at < text.virtual_address || at + 4 > text_end)
        return "information table offset " + hex(at) + " lies outside .text";
    for (;;) {
        const uint32_t words = b.u32(at);
        if (words == 0)
            break;
        // The length counts itself and the tag, so 2 is the least. The rule also makes each step
        // advance by at least 8 bytes, which guarantees that the loop ends.
        if (words < 2)
            return "information record at " + hex(at) + " has length " + std::to_string(words) + " words";
        const uint64_t end = at + uint64_t(words) * 4;
        // The extra 4 bytes reserve room for the next length word, so b.u32(at) at the top of the
        // loop stays inside .text.
        if (end + 4 > text_end)
            return "information record at " + hex(at) + " runs past the end of .text";
        // For a length of 6 at 0x2000 the tag is at 0x2004, the values run from 0x2008, and the
        // next record starts at 0x2018.
        InfoRecord record{uint32_t(at), tag_text(b.u32(at + 4)), {}};
        for (uint64_t v = at + 8; v < end; v += 4)
            record.values.push_back(b.u32(v));
        image.info_records.push_back(record);
        at = end;
    }

    // Points into the vector, which must not grow from here on. If several records carry the tag,
    // the last one counts.
    const InfoRecord* klsz = nullptr;
    for (const InfoRecord& r : image.info_records)
        if (r.tag == tag_text(kernel_size_tag))
            klsz = &r;
    if (!klsz)
        return "information table has no KLSZ record";
    // values leaves out the length word and the tag, hence the 2. Six words mean four values, the
    // ones indexed below.
    if (klsz->values.size() + 2 != kernel_size_words)
        return "KLSZ record has " + std::to_string(klsz->values.size() + 2) + " words, expected 6";
    image.kernel_size = {klsz->values[0], klsz->values[1], klsz->values[2], klsz->values[3]};

    // Widened to 64 bits so that adding 4 to an offset near 0xFFFFFFFF cannot wrap and slip
    // through.
    const uint64_t size_word = image.kernel_size.unpacked_size_offset;
    if (size_word + 4 > image.file_size)
        return "KLSZ unpacked-size offset " + hex(size_word) + " lies outside the file (" + hex(image.file_size) +
            " bytes)";
    // Stricter than the check before it, which is there to give an offset beyond the file its own
    // message.
    if (size_word < text.virtual_address || size_word + 4 > text_end)
        return "KLSZ unpacked-size offset " + hex(size_word) + " lies outside .text";
    image.unpacked_size = b.u32(size_word);
    // Summed in 64 bits. The limit is 0x1FFB000: 0x1F00000 unpacked with 0xFB000 zeroed just fits,
    // one byte more does not.
    if (uint64_t(image.unpacked_size) + image.kernel_size.kernel_zeroed_size > kernel_reserve_room)
        return "unpacked size " + hex(image.unpacked_size) + " and zeroed data " +
            hex(image.kernel_size.kernel_zeroed_size) + " exceed the " + hex(kernel_reserve_room) +
            " bytes the kernel reserve holds";
    // at stands on the zero word, so the table ends 4 bytes later and the payload may begin there
    // at the earliest.
    return check_payload(b, image, at + 4);
}

}  // namespace

// Reads the buffer only during the call. On failure error names the first rule broken, and image
// holds just what had been parsed by then, so a caller must look at ok before using it.
ReadResult read_boot_image(const uint8_t* file, size_t size)
{
    ReadResult result{false, "", {}};
    BootImage& image = result.image;
    image.file_size = size;
    // Must come first: the header reads that follow do not look at size.
    if (size < headers_end) {
        result.error = "truncated: " + std::to_string(size) + " bytes, the headers alone take " + hex(headers_end);
        return result;
    }
    const Bytes bytes{file};
    read_headers(bytes, image);
    read_directories(bytes, image);
    std::string error = check_identity(bytes, image);
    // Sections are read only once their count is known to be two.
    if (error.empty()) {
        read_sections(bytes, image);
        error = check_extent(image);
    }
    // Runs only after check_extent has passed, since the table walk takes the bounds of .text as
    // proven.
    if (error.empty())
        error = read_info_table(bytes, image);
    result.ok = error.empty();
    result.error = error;
    return result;
}

}  // namespace imginfo
