// The fatal ends of the boot path. None of them returns; each works at any time,
// also before the address table is fixed up (no globals, texts pc-relative).
#ifndef ORVANE_BOOT_HALT_HPP
#define ORVANE_BOOT_HALT_HPP

extern "C" {
[[noreturn]] void halt_with_message(const char* message);
[[noreturn]] void halt_div_by_zero(void);
[[noreturn]] void halt_stack_guard(void);
[[noreturn]] void halt_buffer_overflow(void);

// The boot console writer: takes one NUL-terminated text. This build has no output
// device behind it, so the texts only mark the road.
void boot_console_write(const char* text);
}

#endif
