#include "tests/kernel/console.hpp"

namespace testkernel {
namespace {

constexpr uintptr_t pl011_base = 0x09000000;
constexpr uintptr_t pl011_data = 0x00;
constexpr uintptr_t pl011_flags = 0x18;
constexpr uint32_t flag_tx_full = 1u << 5;

volatile uint32_t& pl011(uintptr_t offset) {
    return *reinterpret_cast<volatile uint32_t*>(pl011_base + offset);
}

char hex_digit(uint32_t nibble) {
    return static_cast<char>(nibble < 10 ? '0' + nibble : 'a' + nibble - 10);
}

}  // namespace

void console_putc(char c) {
    while (pl011(pl011_flags) & flag_tx_full) {
    }
    pl011(pl011_data) = static_cast<uint8_t>(c);
}

void console_puts(const char* text) {
    while (*text) console_putc(*text++);
}

void console_hex32(uint32_t value) {
    console_puts("0x");
    for (int shift = 28; shift >= 0; shift -= 4) console_putc(hex_digit((value >> shift) & 0xF));
}

void console_hex8(uint8_t value) {
    console_putc(hex_digit(value >> 4));
    console_putc(hex_digit(value & 0xF));
}

}  // namespace testkernel
