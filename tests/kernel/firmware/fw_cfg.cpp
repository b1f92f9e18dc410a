#include "tests/kernel/firmware/fw_cfg.hpp"

#include "tests/kernel/console.hpp"
#include "tests/kernel/probe.hpp"

namespace testkernel {
namespace {

constexpr uint32_t fw_cfg_base = 0x09020000;  // fw-cfg@9020000 on QEMU's virt machine
constexpr uint32_t fw_cfg_data = fw_cfg_base;
constexpr uint32_t fw_cfg_selector = fw_cfg_base + 8;
constexpr uint16_t key_signature = 0x0000;
constexpr uint16_t key_file_dir = 0x0019;
constexpr uint32_t dir_entry_name_bytes = 56;
constexpr uint32_t largest_file_dump = 64;

// The device is big endian: the selector is written that way, and data bytes come in
// the item's order.
void select(uint16_t key) {
    *reinterpret_cast<volatile uint16_t*>(fw_cfg_selector) = __builtin_bswap16(key);
}

uint8_t read_byte() { return *reinterpret_cast<const volatile uint8_t*>(fw_cfg_data); }

uint32_t read_be32() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | read_byte();
    return value;
}

// The directory's name field against a NUL-ended name shorter than the field.
bool same_name(const char* field, const char* name) {
    for (uint32_t i = 0; i < dir_entry_name_bytes; ++i) {
        if (field[i] != name[i]) return false;
        if (name[i] == '\0') return true;
    }
    return false;
}

bool device_present() {
    // The selector takes only 16-bit accesses, so the data register is the one probed.
    if (!probe(fw_cfg_data).ok) return false;
    select(key_signature);
    return read_byte() == 'Q' && read_byte() == 'E' && read_byte() == 'M' && read_byte() == 'U';
}

}  // namespace

void dump_fw_cfg_file(const char* name) {
    if (!device_present()) return;
    select(key_file_dir);
    const uint32_t count = read_be32();
    for (uint32_t entry = 0; entry < count && entry < 4096; ++entry) {
        const uint32_t size = read_be32();
        const uint8_t key_high = read_byte();
        const uint16_t key = static_cast<uint16_t>((key_high << 8) | read_byte());
        read_byte();  // reserved
        read_byte();
        char entry_name[dir_entry_name_bytes];
        for (uint32_t i = 0; i < dir_entry_name_bytes; ++i) entry_name[i] = static_cast<char>(read_byte());
        if (!same_name(entry_name, name)) continue;
        select(key);
        console_puts("ORVANE-FWCFG ");
        console_puts(name);
        console_putc(' ');
        for (uint32_t i = 0; i < size && i < largest_file_dump; ++i) console_hex8(read_byte());
        console_putc('\n');
        return;
    }
}

}  // namespace testkernel
