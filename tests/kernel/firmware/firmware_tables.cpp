#include "tests/kernel/firmware/firmware_tables.hpp"

#include "tests/kernel/chosen_reader.hpp"
#include "tests/kernel/firmware/config_tables.hpp"
#include "tests/kernel/console.hpp"
#include "tests/kernel/probe.hpp"

namespace testkernel {
namespace {

constexpr uint32_t bytes_per_line = 64;
constexpr uint32_t largest_memory_map = 64 * 1024;

struct FirmwareMap {
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    uint32_t desc_size = 0;
};

// The final memory map, when "/chosen" names one that can be read whole.
FirmwareMap find_map(const uint8_t* tree, uint32_t tree_size) {
    MemoryMapLocation where;
    if (!find_memory_map(tree, tree_size, where)) return {};
    if (where.size == 0 || where.size > largest_memory_map || (where.start & 3) != 0) return {};
    if (readable_bytes(where.start, where.size) != where.size) return {};
    return {reinterpret_cast<const uint8_t*>(where.start), where.size, where.desc_size};
}

uint32_t to_physical(const FirmwareMap& map, uint32_t address) {
    return physical_address(address, map.bytes, map.size, map.desc_size);
}

void put_field(const char* name, uint32_t value) {
    console_putc(' ');
    console_puts(name);
    console_putc('=');
    console_hex32(value);
}

void dump_table(uint32_t index, const uint8_t* guid, uint32_t address, uint32_t physical) {
    const Probe first = probe(physical & ~3u);
    uint32_t first_word = first.value;
    if (first.ok && (physical & 3) != 0) {  // the first word of an unaligned record, byte by byte
        const auto* byte = reinterpret_cast<const volatile uint8_t*>(physical);
        first_word = byte[0] | (uint32_t(byte[1]) << 8) | (uint32_t(byte[2]) << 16) | (uint32_t(byte[3]) << 24);
    }
    const uint32_t wanted = physical == 0 ? 0 : table_dump_bytes(guid, first.ok, first_word);
    const uint32_t size = physical == 0 ? 0 : readable_bytes(physical, wanted);

    char text[37];
    format_guid(guid, text);
    console_puts("ORVANE-EFI-TABLE");
    put_field("index", index);
    console_puts(" guid=");
    console_puts(text);
    put_field("addr", address);
    put_field("phys", physical);
    put_field("bytes", size);
    console_putc('\n');

    const auto* byte = reinterpret_cast<const volatile uint8_t*>(physical);
    for (uint32_t offset = 0; offset < size; offset += bytes_per_line) {
        console_puts("ORVANE-EFI-BYTES");
        put_field("index", index);
        console_putc(' ');
        const uint32_t end = size - offset > bytes_per_line ? offset + bytes_per_line : size;
        for (uint32_t i = offset; i < end; ++i) console_hex8(byte[i]);
        console_putc('\n');
    }
}

}  // namespace

void dump_firmware_tables(const uint8_t* tree, uint32_t tree_size) {
    uint32_t system_table = 0;
    if (!find_system_table(tree, tree_size, system_table)) return;
    const FirmwareMap map = find_map(tree, tree_size);

    console_puts("ORVANE-EFI-SYSTAB");
    put_field("addr", system_table);
    const auto word = [system_table](uint32_t offset) { return probe(system_table + offset); };
    const Probe low = word(0), high = word(4), count = word(system_table_entries_offset),
                tables = word(system_table_tables_offset);
    if ((system_table & 3) != 0 || !low.ok || !high.ok || !count.ok || !tables.ok) {
        console_puts(" unreadable\nORVANE-EFI-TABLES-END\n");
        return;
    }
    if (low.value != system_table_signature_low || high.value != system_table_signature_high) {
        console_puts(" bad-signature\nORVANE-EFI-TABLES-END\n");
        return;
    }
    const uint32_t tables_physical = to_physical(map, tables.value);
    put_field("entries", count.value);
    put_field("tables", tables.value);
    put_field("tables-phys", tables_physical);
    console_putc('\n');

    const uint32_t entries = count.value <= largest_table_count ? count.value : 0;
    const uint32_t listed = entries * config_entry_bytes;
    if (tables_physical != 0 && (tables_physical & 3) == 0 &&
        readable_bytes(tables_physical, listed) == listed) {
        for (uint32_t i = 0; i < entries; ++i) {
            const uint32_t entry = tables_physical + i * config_entry_bytes;
            uint8_t guid[16];
            for (uint32_t b = 0; b < 16; ++b) guid[b] = reinterpret_cast<const volatile uint8_t*>(entry)[b];
            const uint32_t address = *reinterpret_cast<const volatile uint32_t*>(entry + config_entry_table_offset);
            dump_table(i, guid, address, to_physical(map, address));
        }
    }
    console_puts("ORVANE-EFI-TABLES-END\n");
}

}  // namespace testkernel
