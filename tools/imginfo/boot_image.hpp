// Reading a boot image file: its header words, PE/COFF headers, information table
// and unpacked-size word, checked for the consistency that loaders rely on.
#ifndef ORVANE_TOOLS_IMGINFO_BOOT_IMAGE_HPP
#define ORVANE_TOOLS_IMGINFO_BOOT_IMAGE_HPP

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace imginfo {

// The header words at 0x24, read by boot loaders.
struct ImageHeaderWords {
    uint32_t magic;
    uint32_t start_address;
    uint32_t end_address;
    uint32_t byte_order;
    uint32_t table_marker;
    uint32_t info_table_offset;
    uint32_t pe_header_offset;
};

struct CoffFileHeader {
    uint16_t machine;
    uint16_t section_count;
    uint32_t time_date_stamp;
    uint32_t symbol_table_pointer;
    uint32_t symbol_count;
    uint16_t optional_header_size;
    uint16_t characteristics;
};

struct DataDirectory {
    uint32_t rva;
    uint32_t size;
};

struct PeOptionalHeader {
    uint16_t magic;
    uint8_t major_linker_version;
    uint8_t minor_linker_version;
    uint32_t size_of_code;
    uint32_t size_of_initialized_data;
    uint32_t size_of_uninitialized_data;
    uint32_t entry_point;
    uint32_t base_of_code;
    uint32_t base_of_data;
    uint32_t image_base;
    uint32_t section_alignment;
    uint32_t file_alignment;
    uint16_t major_os_version, minor_os_version;
    uint16_t major_image_version, minor_image_version;
    uint16_t major_subsystem_version, minor_subsystem_version;
    uint32_t win32_version;
    uint32_t size_of_image;
    uint32_t size_of_headers;
    uint32_t checksum;
    uint16_t subsystem;
    uint16_t dll_characteristics;
    uint32_t stack_reserve, stack_commit;
    uint32_t heap_reserve, heap_commit;
    uint32_t loader_flags;
    uint32_t directory_count;
    std::vector<DataDirectory> directories;
};

struct PeSection {
    std::string name;
    uint32_t virtual_size;
    uint32_t virtual_address;
    uint32_t raw_size;
    uint32_t raw_pointer;
    uint32_t relocations_pointer;
    uint32_t line_numbers_pointer;
    uint16_t relocation_count;
    uint16_t line_number_count;
    uint32_t characteristics;
};

// One record of the information table: its tag as four characters and the
// values after the tag.
struct InfoRecord {
    uint32_t offset;
    std::string tag;
    std::vector<uint32_t> values;
};

// The "KLSZ" record's values.
struct KernelSizeRecord {
    uint32_t unpacked_size_offset;
    uint32_t kernel_zeroed_size;
    uint32_t kernel_offset;
    uint32_t arena_size;
};

struct BootImage {
    size_t file_size;
    uint32_t prologue[9];
    ImageHeaderWords header;
    uint32_t fill_words[2];
    CoffFileHeader coff;
    PeOptionalHeader optional;
    std::vector<PeSection> sections;
    std::vector<InfoRecord> info_records;
    KernelSizeRecord kernel_size;
    uint32_t unpacked_size;
};

struct ReadResult {
    bool ok;
    std::string error;  // why the file is not a boot image, when !ok
    BootImage image;
};

// Reads and checks the image held in file[0, size).
ReadResult read_boot_image(const uint8_t* file, size_t size);

// One "name = value" line per field, in file order.
void print_boot_image(const BootImage& image, std::ostream& out);

}  // namespace imginfo

#endif
