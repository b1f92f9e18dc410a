// The report of orvane-imginfo: one "name = value" line per field, so that both
// people and scripts can read it.
#include "boot_image.hpp"

#include <cstdio>
#include <ostream>

namespace imginfo {
namespace {

// Turns a parsed boot image into lines of text on a stream the caller supplies. print_boot_image
// makes one FieldWriter and hands it to the three print functions in turn, so the lines come out
// in a fixed order: file size, header words, PE fields, then the information table. Each value is
// first formatted into a string and then passes through line(), the one place that writes to the
// stream. Nothing is checked here: the functions trust that the image has passed read_boot_image.
class FieldWriter {
public:
    explicit FieldWriter(std::ostream& out) : out_(out) {}

    void hex32(const std::string& name, uint32_t value) { line(name, format("0x%08x", value)); }
    void hex16(const std::string& name, uint16_t value) { line(name, format("0x%04x", value)); }
    // Narrower fields widen to 32 bits on the way in, so the linker versions, read from single
    // bytes, come out as digits and not as characters.
    void number(const std::string& name, uint32_t value) { line(name, format("%u", value)); }
    void text(const std::string& name, const std::string& value) { line(name, value); }

private:
    // Formatting happens apart from the stream, so flags such as std::hex set on it by the caller
    // cannot change a number. The pattern must take exactly one unsigned value.
    static std::string format(const char* pattern, uint32_t value)
    {
        // The longest results are ten characters, "0xffffffff" and "4294967295", so 16 bytes hold
        // them with the terminator.
        char text[16];
        std::snprintf(text, sizeof text, pattern, value);
        return text;
    }
    void line(const std::string& name, const std::string& value) { out_ << name << " = " << value << '\n'; }

    // Held by reference: the stream must outlive the writer.
    std::ostream& out_;
};

void print_header(FieldWriter& w, const BootImage& image)
{
    // The names carry the word's index: prologue.0 is the word at offset 0, prologue.8 the one at
    // offset 0x20.
    for (int i = 0; i < 9; ++i)
        w.hex32("prologue." + std::to_string(i), image.prologue[i]);
    const ImageHeaderWords& h = image.header;
    w.hex32("header.magic", h.magic);
    w.hex32("header.start_address", h.start_address);
    w.hex32("header.end_address", h.end_address);
    w.hex32("header.byte_order", h.byte_order);
    w.hex32("header.table_marker", h.table_marker);
    w.hex32("header.info_table_offset", h.info_table_offset);
    w.hex32("header.pe_header_offset", h.pe_header_offset);
}

void print_pe(FieldWriter& w, const BootImage& image)
{
    const CoffFileHeader& c = image.coff;
    w.hex16("coff.machine", c.machine);
    w.number("coff.section_count", c.section_count);
    w.hex32("coff.time_date_stamp", c.time_date_stamp);
    w.hex32("coff.symbol_table_pointer", c.symbol_table_pointer);
    w.number("coff.symbol_count", c.symbol_count);
    w.hex16("coff.optional_header_size", c.optional_header_size);
    w.hex16("coff.characteristics", c.characteristics);

    const PeOptionalHeader& o = image.optional;
    w.hex16("optional.magic", o.magic);
    w.number("optional.major_linker_version", o.major_linker_version);
    w.number("optional.minor_linker_version", o.minor_linker_version);
    w.hex32("optional.size_of_code", o.size_of_code);
    w.hex32("optional.size_of_initialized_data", o.size_of_initialized_data);
    w.hex32("optional.size_of_uninitialized_data", o.size_of_uninitialized_data);
    w.hex32("optional.entry_point", o.entry_point);
    w.hex32("optional.base_of_code", o.base_of_code);
    w.hex32("optional.base_of_data", o.base_of_data);
    w.hex32("optional.image_base", o.image_base);
    w.hex32("optional.section_alignment", o.section_alignment);
    w.hex32("optional.file_alignment", o.file_alignment);
    w.number("optional.major_os_version", o.major_os_version);
    w.number("optional.minor_os_version", o.minor_os_version);
    w.number("optional.major_image_version", o.major_image_version);
    w.number("optional.minor_image_version", o.minor_image_version);
    w.number("optional.major_subsystem_version", o.major_subsystem_version);
    w.number("optional.minor_subsystem_version", o.minor_subsystem_version);
    w.hex32("optional.win32_version", o.win32_version);
    w.hex32("optional.size_of_image", o.size_of_image);
    w.hex32("optional.size_of_headers", o.size_of_headers);
    w.hex32("optional.checksum", o.checksum);
    w.number("optional.subsystem", o.subsystem);
    w.hex16("optional.dll_characteristics", o.dll_characteristics);
    w.hex32("optional.stack_reserve", o.stack_reserve);
    w.hex32("optional.stack_commit", o.stack_commit);
    w.hex32("optional.heap_reserve", o.heap_reserve);
    w.hex32("optional.heap_commit", o.heap_commit);
    w.hex32("optional.loader_flags", o.loader_flags);
    w.number("optional.directory_count", o.directory_count);
    // Bounded by the entries that were stored, not by directory_count from the file. For an image
    // that passed the checks the two are equal.
    for (size_t i = 0; i < o.directories.size(); ++i) {
        w.hex32("directory." + std::to_string(i) + ".rva", o.directories[i].rva);
        w.hex32("directory." + std::to_string(i) + ".size", o.directories[i].size);
    }

    for (const PeSection& s : image.sections) {
        // The dot after "section" comes from the name in the file, so no separator is added here.
        const std::string p = "section" + s.name + ".";  // "section.text."
        w.hex32(p + "virtual_size", s.virtual_size);
        w.hex32(p + "virtual_address", s.virtual_address);
        w.hex32(p + "raw_size", s.raw_size);
        w.hex32(p + "raw_pointer", s.raw_pointer);
        w.hex32(p + "relocations_pointer", s.relocations_pointer);
        w.hex32(p + "line_numbers_pointer", s.line_numbers_pointer);
        w.number(p + "relocation_count", s.relocation_count);
        w.number(p + "line_number_count", s.line_number_count);
        w.hex32(p + "characteristics", s.characteristics);
    }
    // Printed after the sections because these words stand right behind the section table in the
    // file.
    w.hex32("fill.0", image.fill_words[0]);
    w.hex32("fill.1", image.fill_words[1]);
}

// Gives one line per record in file order, such as "info.KLSZ = at 0x00002000: 0x00005000 ...". A
// record without values ends at the colon, and two records with the same tag give the same name
// twice.
void print_info_table(FieldWriter& w, const BootImage& image)
{
    for (const InfoRecord& r : image.info_records) {
        std::string values;
        // Exactly enough for a space, "0x", eight digits and the terminator: 1 + 2 + 8 + 1 = 12. A
        // longer pattern needs a larger buffer.
        char word[12];
        for (uint32_t v : r.values) {
            std::snprintf(word, sizeof word, " 0x%08x", v);
            values += word;
        }
        // The buffer is free again, since the loop has copied its words into values.
        std::snprintf(word, sizeof word, "0x%08x", r.offset);
        w.text("info." + r.tag, std::string("at ") + word + ":" + values);
    }
    // The same four words already appear raw in the info.KLSZ line; here each gets a name of its
    // own.
    const KernelSizeRecord& k = image.kernel_size;
    w.hex32("klsz.unpacked_size_offset", k.unpacked_size_offset);
    w.hex32("klsz.kernel_zeroed_size", k.kernel_zeroed_size);
    w.hex32("klsz.kernel_offset", k.kernel_offset);
    w.hex32("klsz.arena_size", k.arena_size);
    w.hex32("unpacked_size_word", image.unpacked_size);
}

}  // namespace

void print_boot_image(const BootImage& image, std::ostream& out)
{
    FieldWriter w(out);
    // The cast loses nothing for an image that passed the checks, because its length equals a
    // 32-bit header word.
    w.hex32("file_size", uint32_t(image.file_size));
    print_header(w, image);
    print_pe(w, image);
    print_info_table(w, image);
}

}  // namespace imginfo
