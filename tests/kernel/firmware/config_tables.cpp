#include "tests/kernel/firmware/config_tables.hpp"

namespace testkernel {
namespace {

constexpr uint64_t memory_runtime = uint64_t(1) << 63;
constexpr uint32_t smallest_descriptor = 40;

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint64_t le64(const uint8_t* p) { return le32(p) | (uint64_t(le32(p + 4)) << 32); }

// A table the kernel knows the length of: fixed, or `bias` plus its first word.
struct KnownTable {
    uint8_t guid[16];
    uint32_t bytes;     // the fixed length, or the bias of a length-prefixed record
    bool length_prefixed;
};

// The stub's own tables (GUIDs as stored: the first three fields little endian).
constexpr KnownTable known_tables[] = {
    // framebuffer E03FC20A-85DC-406E-B90E-4AB502371D95
    {{0x0A, 0xC2, 0x3F, 0xE0, 0xDC, 0x85, 0x6E, 0x40, 0xB9, 0x0E, 0x4A, 0xB5, 0x02, 0x37, 0x1D, 0x95}, 64, false},
    // memory reservation 888EB0C6-8EDE-4FF5-A8F0-9AEE5CB977C2
    {{0xC6, 0xB0, 0x8E, 0x88, 0xDE, 0x8E, 0xF5, 0x4F, 0xA8, 0xF0, 0x9A, 0xEE, 0x5C, 0xB9, 0x77, 0xC2}, 16, false},
    // processor state EF79E4AA-3C3D-4989-B902-07A943E550D2
    {{0xAA, 0xE4, 0x79, 0xEF, 0x3D, 0x3C, 0x89, 0x49, 0xB9, 0x02, 0x07, 0xA9, 0x43, 0xE5, 0x50, 0xD2}, 16, false},
    // random seed 1CE1E5BC-7CEB-42F2-81E5-8AADF180F57B: its size word, then the seed
    {{0xBC, 0xE5, 0xE1, 0x1C, 0xEB, 0x7C, 0xF2, 0x42, 0x81, 0xE5, 0x8A, 0xAD, 0xF1, 0x80, 0xF5, 0x7B}, 4, true},
    // TPM event log B7799CB0-ECA2-4943-9667-1FAE07B747FA: 12 bytes around the log
    {{0xB0, 0x9C, 0x79, 0xB7, 0xA2, 0xEC, 0x43, 0x49, 0x96, 0x67, 0x1F, 0xAE, 0x07, 0xB7, 0x47, 0xFA}, 12, true},
};

bool same_guid(const uint8_t* a, const uint8_t* b) {
    for (int i = 0; i < 16; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

char hex_digit(uint32_t nibble) {
    return static_cast<char>(nibble < 10 ? '0' + nibble : 'a' + nibble - 10);
}

}  // namespace

uint32_t physical_address(uint32_t address, const uint8_t* map, uint32_t map_size, uint32_t desc_size) {
    if (map == nullptr || desc_size < smallest_descriptor) return address;
    for (uint32_t at = 0; at <= map_size && map_size - at >= desc_size; at += desc_size) {
        const uint8_t* d = map + at;
        const uint64_t physical = le64(d + 8), virt = le64(d + 16), pages = le64(d + 24);
        if (!(le64(d + 32) & memory_runtime) || virt == 0 || virt == physical) continue;
        if (address >= virt && address - virt < pages * 4096) return static_cast<uint32_t>(physical + (address - virt));
    }
    return address;
}

uint32_t table_dump_bytes(const uint8_t* guid, bool first_word_readable, uint32_t first_word) {
    for (const KnownTable& known : known_tables) {
        if (!same_guid(guid, known.guid)) continue;
        if (!known.length_prefixed) return known.bytes;
        if (!first_word_readable) return default_table_dump;
        if (first_word > largest_table_dump - known.bytes) return largest_table_dump;
        return known.bytes + first_word;
    }
    return default_table_dump;
}

void format_guid(const uint8_t* guid, char* text) {
    // Stored order of the bytes for each printed position: three little-endian
    // fields, then eight bytes as they stand.
    constexpr uint8_t order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    int out = 0;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text[out++] = '-';
        text[out++] = hex_digit(guid[order[i]] >> 4);
        text[out++] = hex_digit(guid[order[i]] & 0xF);
    }
    text[out] = '\0';
}

}  // namespace testkernel
