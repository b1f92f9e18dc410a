/*
 * Ends the boot by writing a message and spinning forever; the fixed-cause routines all go through
 * halt_with_message.
 */
#include "boot/halt.hpp"

extern "C" void boot_console_write(const char* text)
{
    // Consumed up to its NUL and dropped: there is no boot console device.
    while (*text != '\0') {
        // Uses the pointer in a way the compiler must keep, so the walk is not optimised away.
        __asm__ volatile("" : : "r"(text));
        ++text;
    }
}

extern "C" [[noreturn]] void halt_with_message(const char* message)
{
    boot_console_write("\n\n");
    boot_console_write(message);
    boot_console_write("\n\n -- System halted");
    for (;;)
        __asm__ volatile("");
}

extern "C" [[noreturn]] void halt_div_by_zero(void)
{
    halt_with_message("Attempting division by 0!");
}

extern "C" [[noreturn]] void halt_stack_guard(void)
{
    halt_with_message("stack-protector: Kernel stack is corrupted\n");
}

extern "C" [[noreturn]] void halt_buffer_overflow(void)
{
    halt_with_message("detected buffer overflow");
}
