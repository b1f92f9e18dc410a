// The test loader's lines: what it did, for the harness and for whoever reads a log.
#include <stdint.h>

#include "tests/kernel/console.hpp"

using testkernel::console_hex32;
using testkernel::console_puts;

namespace {

// The numbers are word indexes into the ARM exception vector table, so 4 is the entry at offset
// 0x10, the data abort. 0, 5 and anything above 7 have no name here and come out as "unknown", so
// the report line stays complete for them too.
const char* vector_name(uint32_t vector) {
    if (vector == 1) return "undefined";
    if (vector == 2) return "svc";
    if (vector == 3) return "prefetch-abort";
    if (vector == 4) return "data-abort";
    if (vector == 6) return "irq";
    if (vector == 7) return "fiq";
    return "unknown";
}

}  // namespace

// A value of 0 is printed as 0: no default is filled in here.
extern "C" void loader_report_entry(uint32_t mode, uint32_t image, uint32_t tree) {
    console_puts("ORVANE-LOADER enter mode=");
    console_hex32(mode);
    console_puts(" image=");
    console_hex32(image);
    console_puts(" r2=");
    console_hex32(tree);
    console_puts("\n");
}

extern "C" void loader_report_enter_svc(uint32_t caller_cpsr) {
    console_puts("ORVANE-LOADER served-enter-svc from-cpsr=");
    console_hex32(caller_cpsr);
    console_puts("\n");
}

// lr and spsr are printed as passed; no per-exception offset is taken off lr here.
extern "C" void loader_report_exception(uint32_t vector, uint32_t lr, uint32_t spsr) {
    console_puts("ORVANE-LOADER exception=");
    console_puts(vector_name(vector));
    console_puts(" lr=");
    console_hex32(lr);
    console_puts(" spsr=");
    console_hex32(spsr);
    console_puts("\n");
}

extern "C" void loader_report_failure(uint32_t) {
    console_puts("ORVANE-LOADER failure=not-started-in-svc-mode\n");
}
