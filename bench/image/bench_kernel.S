/*
 * The image benchmark's kernel: it reads the generic timer's count as its first
 * work, prints it with the counter's frequency over the PL011 UART of QEMU's
 * -M virt and ends QEMU through semihosting. Under -icount shift=0 QEMU's clock
 * advances one nanosecond per instruction, so the count says how many instructions
 * ran from reset to this kernel's entry. Entered at its first byte wherever it was
 * placed: pc-relative except for the UART.
 *
 *     ORVANE-BENCH cntpct=0x0000000012345678 cntfrq=0x03b9aca0
 */
#include "boot/sysreg.h"
#include "tests/semihosting.h"
#include "tests/kernel/kernel_header.h"

#define UART_DATA  0x09000000

        .syntax unified
        .arm

        .section .text.entry, "ax"
        .global _start
_start:
        b       bench_entry
        .word   KERNEL_MAGIC            /* the padding tool stamps a test kernel only */
        .word   0                       /* stamped size */
        .word   0                       /* stamped CRC32 */

bench_entry:
        mrrc    p15, 0, r4, r5, c14     /* CNTPCT: r4 low, r5 high */
        cp15_read r6, CNTFRQ
        adr     sp, _start              /* below the kernel: free once it runs */
        ldr     r7, =UART_DATA
        adr     r0, text_count
        bl      put_text
        mov     r0, r5
        bl      put_hex
        mov     r0, r4
        bl      put_hex
        adr     r0, text_frequency
        bl      put_text
        mov     r0, r6
        bl      put_hex
        mov     r0, #'\n'
        strb    r0, [r7]
        mov     r0, #0
        semihosting_exit
        .ltorg

/* put_text: the NUL-terminated text at r0 to the UART at r7; changes r0, r1. */
put_text:
        ldrb    r1, [r0], #1
        cmp     r1, #0
        strbne  r1, [r7]
        bne     put_text
        bx      lr

/* put_hex: r0 as eight hex digits to the UART at r7; changes r0..r3. */
put_hex:
        mov     r2, #28
1:      lsr     r1, r0, r2
        and     r1, r1, #0xF
        cmp     r1, #10
        addlo   r1, r1, #'0'
        addhs   r1, r1, #('a' - 10)
        strb    r1, [r7]
        subs    r2, r2, #4
        bpl     1b
        bx      lr

text_count:
        .asciz  "ORVANE-BENCH cntpct=0x"
text_frequency:
        .asciz  " cntfrq=0x"
        .balign 4
