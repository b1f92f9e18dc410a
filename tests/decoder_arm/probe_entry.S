/*
 * Entry of the decoder probe: a stack, the zeroed data cleared, probe_main, then the
 * end of QEMU through semihosting with probe_main's status.
 */
#include "boot/sysreg.h"
#include "tests/semihosting.h"
#include "tests/decoder_arm/probe_params.h"

        .syntax unified
        .arm
        .section .text.entry, "ax"
        .global _start
_start:
        ldr     sp, =PROBE_STACK_TOP
        ldr     r0, =__bss_start
        ldr     r1, =__bss_end
        mov     r2, #0
1:      cmp     r0, r1
        strlo   r2, [r0], #4
        blo     1b
        bl      probe_main
        semihosting_exit
        .ltorg
