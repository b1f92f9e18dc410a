// Output over the PL011 UART of QEMU's virt machine, polled, no interrupts.
#ifndef ORVANE_TESTS_KERNEL_CONSOLE_HPP
#define ORVANE_TESTS_KERNEL_CONSOLE_HPP

#include <stdint.h>

namespace testkernel {

void console_putc(char c);
void console_puts(const char* text);
// "0x" and eight lowercase hex digits.
void console_hex32(uint32_t value);
// Two lowercase hex digits.
void console_hex8(uint8_t value);

}  // namespace testkernel

#endif
