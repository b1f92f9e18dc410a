#include "fixture_image.hpp"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

constexpr uint32_t section_alignment = 0x1000;
constexpr uint32_t file_alignment = 0x200;
constexpr uint32_t code_end = 0x3000;  // stand-in code from 0x1000
constexpr uint32_t halt_routine = 0x1800;
constexpr uint32_t read_only_size = 0x6A;  // leaves the payload at 2 modulo 4
constexpr uint32_t address_table_slots = 10;
constexpr uint32_t firmware_globals_size = 0x60;
constexpr uint32_t zeroed_data_size = 0x418;
constexpr uint32_t stack_size = 0x1000;
constexpr uint32_t arena_size = 0x10000;
constexpr uint32_t arm_nop = 0xE320F000;

// 0x3001 becomes 0x4000 for an alignment of 0x1000, and an aligned value stays as it is.
uint32_t align_up(uint32_t value, uint32_t alignment) { return (value + alignment - 1) / alignment * alignment; }

class ImageWriter {
public:
    std::vector<uint8_t> bytes;

    void resize(uint32_t size) { bytes.resize(size, 0); }
    // Stores low byte first at any alignment. The writers do not grow `bytes`, so resize must come
    // before them.
    void u16(uint32_t at, uint16_t value)
    {
        bytes[at] = uint8_t(value);
        bytes[at + 1] = uint8_t(value >> 8);
    }
    void u32(uint32_t at, uint32_t value)
    {
        u16(at, uint16_t(value));
        u16(at + 2, uint16_t(value >> 16));
    }
    // The NUL is not copied; the zero fill from resize supplies it.
    void text(uint32_t at, const char* s) { std::memcpy(&bytes[at], s, std::strlen(s)); }
};

struct Section {
    const char* name;
    uint32_t address, virtual_size, raw_size, characteristics;
};

// Fills one 40-byte section header. The address is stored twice, as virtual address and as file
// position, which keeps the two equal.
void write_section(ImageWriter& w, uint32_t at, const Section& s)
{
    w.text(at, s.name);
    w.u32(at + 8, s.virtual_size);
    w.u32(at + 12, s.address);
    w.u32(at + 16, s.raw_size);
    w.u32(at + 20, s.address);
    w.u32(at + 36, s.characteristics);
}

}  // namespace

uint32_t FixtureImage::address_of(const std::string& name) const
{
    for (const FixtureSymbol& s : symbols)
        if (s.name == name)
            return s.address;
    throw std::out_of_range("no symbol " + name);
}

FixtureImage build_fixture_image(const std::vector<uint8_t>& payload, uint32_t unpacked_size)
{
    using namespace fixture_layout;
    const uint32_t payload_start = info_table + 7 * 4 + read_only_size;
    const uint32_t size_word = payload_start + uint32_t(payload.size());
    // The payload's size word is the last thing before the data section, which starts on the next
    // 4 KiB boundary.
    const uint32_t data_start = align_up(size_word + 4, section_alignment);
    const uint32_t file_end = align_up(data_start + address_table_slots * 4 + firmware_globals_size, file_alignment);
    const uint32_t zeroed_end = file_end + zeroed_data_size;
    const uint32_t stack_top = zeroed_end + stack_size;
    const uint32_t arena_end = stack_top + arena_size;
    // Reaches to the arena's end and so exceeds the bytes in the file; a PE loader fills the
    // difference with zeros.
    const uint32_t data_virtual_size = align_up(arena_end - data_start, file_alignment);
    const uint32_t image_size = align_up(data_start + data_virtual_size, section_alignment);

    ImageWriter w;
    w.resize(file_end);

    // Prologue: "MZ" inside two eor instructions that cancel, six no-ops, b 0x1000.
    w.u32(0x00, 0xE2255A4D);
    w.u32(0x04, 0xE2255A4D);
    for (uint32_t at = 0x08; at < 0x20; at += 4)
        w.u32(at, 0xE1A00000);
    // The target is 0x20 + 8 + 0x3F6 * 4 = 0x1000.
    w.u32(0x20, 0xEA0003F6);

    // Starts with the zImage magic. The seventh word lands at 0x24 + 6 * 4 = 0x3C, where a DOS
    // header keeps the offset of the PE header, here 0x40.
    const uint32_t header[] = {0x016F2818, 0, file_end, 0x04030201, 0x45454545, info_table, 0x40};
    for (uint32_t i = 0; i < 7; ++i)
        w.u32(0x24 + 4 * i, header[i]);

    w.text(0x40, "PE");
    w.u16(0x44, 0x01C2);
    // Must match the number of write_section calls below.
    w.u16(0x46, 2);
    // Size of the optional header, which starts at 0x58: 0x58 + 0x90 = 0xE8, where the section
    // headers begin.
    w.u16(0x54, 0x90);
    w.u16(0x56, 0x0306);
    w.u16(0x58, 0x010B);
    w.bytes[0x5A] = 2;
    w.bytes[0x5B] = 0x14;
    w.u32(0x5C, data_start - 0x1000);
    w.u32(0x60, data_virtual_size);
    w.u32(0x68, entry_point);
    w.u32(0x6C, 0x1000);
    w.u32(0x70, data_start);
    w.u32(0x78, section_alignment);
    w.u32(0x7C, file_alignment);
    w.u16(0x84, 1);
    w.u32(0x90, image_size);
    w.u32(0x94, 0x1000);
    w.u16(0x9C, 10);
    // Six data directories, all left zero: 96 + 6 * 8 = 144 bytes, the 0x90 given above.
    w.u32(0xB4, 6);
    write_section(w, 0xE8, {".text", 0x1000, data_start - 0x1000, data_start - 0x1000, 0x60000020});
    // This second header ends at 0x110 + 40 = 0x138, where the two no-ops follow.
    write_section(w, 0x110, {".data", data_start, data_virtual_size, file_end - data_start, 0xC0000040});
    w.u32(0x138, arm_nop);
    w.u32(0x13C, arm_nop);

    for (uint32_t at = 0x1000; at < code_end; at += 4)
        w.u32(at, arm_nop);

    // The tag's bytes in memory spell "KLSZ". The leading 6 equals the number of words before the
    // closing zero.
    const uint32_t klsz[] = {6, 0x5A534C4B, size_word, kernel_zeroed_size, 0x8000, arena_size, 0};
    for (uint32_t i = 0; i < 7; ++i)
        w.u32(info_table + 4 * i, klsz[i]);
    // The text must fit in read_only_size, as the payload is placed right behind that space.
    w.text(info_table + 7 * 4, "Orvane fixture image: read-only data stands here\n");

    std::memcpy(&w.bytes[payload_start], payload.data(), payload.size());
    for (int i = 0; i < 4; ++i)
        w.bytes[size_word + i] = uint8_t(unpacked_size >> (8 * i));

    // Address table: link addresses of the globals, the zeroed ones above the file.
    const uint32_t slots[address_table_slots] = {
        size_word + 4, file_end + 0x40C, payload_start, file_end + 0x408, file_end + 8,
        file_end,      halt_routine,     file_end + 0x410, file_end + 0x414, file_end + 4};
    // The order of the slots is part of the layout. The highest one, file_end + 0x414, is a word
    // that ends exactly at zeroed_data_size, 0x418.
    for (uint32_t i = 0; i < address_table_slots; ++i)
        w.u32(data_start + 4 * i, slots[i]);
    w.u32(data_start + address_table_slots * 4, 7);  // a firmware-road global with a non-zero start

    FixtureImage image;
    image.bytes = std::move(w.bytes);
    image.symbols = {
        {0x1000, "boot_entry"},
        {entry_point, "uefi_image_entry"},
        {halt_routine, "halt_with_message"},
        {info_table, "image_info_table"},
        {payload_start, "payload_start"},
        {size_word, "unpacked_size_word"},
        {data_start, "global_offset_table"},
        {file_end, "arena_limit"},
        {zeroed_end, "boot_code_stack"},
        {stack_top, "unpack_arena"},
        {arena_end, "unpack_arena_end"},
    };
    return image;
}

// Writes one line per symbol, in stored order, in the style of nm: "00001000 T boot_entry".
std::string symbol_listing(const FixtureImage& image)
{
    std::string listing;
    char line[128];
    for (const FixtureSymbol& s : image.symbols) {
        std::snprintf(line, sizeof line, "%08x T %s\n", s.address, s.name.c_str());
        listing += line;
    }
    return listing;
}
