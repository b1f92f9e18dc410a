/*
 * The formatter probe's entry: a stack, cleared zeroed data, then format_probe_main,
 * whose result ends QEMU as the exit status. An exception ends it with
 * FORMAT_PROBE_EXCEPTION instead of hanging until the harness's deadline.
 */
#include "boot/sysreg.h"
#include "tests/semihosting.h"

#define FORMAT_PROBE_EXCEPTION 0x77

        .syntax unified
        .arm

        .section .text.entry, "ax"
        .global _start
_start:
        adr     r0, probe_vectors
        cp15_write r0, VBAR
        isb
        ldr     sp, =__probe_stack_top
        ldr     r0, =__probe_bss_start
        ldr     r1, =__probe_bss_end
        mov     r2, #0
1:      cmp     r0, r1
        strlo   r2, [r0], #4
        blo     1b
        bl      format_probe_main
        semihosting_exit
        .ltorg

        .balign 32
probe_vectors:
        .rept   8
        b       probe_exception
        .endr
probe_exception:
        ldr     sp, =__probe_stack_top
        mov     r0, #FORMAT_PROBE_EXCEPTION
        semihosting_exit
        .ltorg
