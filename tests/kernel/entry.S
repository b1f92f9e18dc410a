/*
 * Entry of the test kernel. It is entered at its first byte wherever it was placed,
 * with the MMU off, in SVC or HYP mode (user mode only when something is broken), so
 * everything here is pc-relative. It records the entry state before it changes any
 * register that state lives in, sets a stack above its last byte, lets kernel_main
 * check and report, and ends QEMU through semihosting with kernel_main's status.
 */
#include "boot/sysreg.h"
#include "tests/semihosting.h"
#include "tests/kernel/kernel_header.h"

        .syntax unified
        .arm
        .arch_extension virt

        .section .text.entry, "ax"
        .global _start
_start:
        b       kernel_entry
        .word   KERNEL_MAGIC
        .word   0                       /* stamped size */
        .word   0                       /* stamped CRC32 */

/* Registers r4..r11 become struct EntryState (kernel_state.hpp), lowest first. */
kernel_entry:
        mrs     r8, cpsr
        mov     r5, r0
        mov     r6, r1
        mov     r7, r2
        adr     r4, _start              /* where this kernel was entered */
        mvn     r9, #0
        mvn     r10, #0
        mov     r11, #0
        and     r0, r8, #PSR_MODE_MASK
        cmp     r0, #PSR_MODE_USR       /* no system registers from user mode */
        beq     1f
        cp15_read r9, SCTLR
        orr     r11, r11, #1            /* ENTRY_HAS_SCTLR */
        cmp     r0, #PSR_MODE_HYP
        bne     1f
        cp15_read r10, HSCTLR
        orr     r11, r11, #2            /* ENTRY_HAS_HSCTLR */
1:
        /* The stack sits right above the kernel's last byte. The stamped size says
         * where that is, unless it is smaller than the code or too large to be ours.
         * The linked end is an offset: the kernel is linked at 0. */
        ldr     r0, [r4, #KERNEL_SIZE_OFFSET]
        ldr     r1, =__kernel_code_end
        cmp     r0, r1
        movlo   r0, r1
        cmp     r0, #0x04000000
        movhi   r0, r1
        add     r0, r0, #7
        bic     r0, r0, #7
        add     r0, r0, r4
        add     sp, r0, #KERNEL_STACK_SIZE
        stmdb   sp!, {r4-r11}
        mov     r0, sp
        bl      kernel_main

        semihosting_exit                        @ with kernel_main's status
        .ltorg

/*
 * uint64_t probe_read32(uint32_t address): the word at address in the low half,
 * 1 in the high half when the read aborted (then the low half is meaningless).
 * Relies on probe_install_vectors; changes r12 in HYP mode.
 */
        .section .text.probe, "ax"
        .global probe_read32
probe_read32:
        mov     r1, #0
        ldr     r0, [r0]                /* an abort sets r1 = 1 and resumes below */
        bx      lr

/* void probe_install_vectors(int hyp_mode) */
        .global probe_install_vectors
probe_install_vectors:
        cmp     r0, #0
        adreq   r1, pl1_vectors
        adrne   r1, hyp_vectors
        beq     1f
        cp15_write r1, HVBAR
        isb
        bx      lr
1:      cp15_write r1, VBAR
        isb
        bx      lr

/* Every exception but a data abort stops the kernel here: no line, the run times
 * out, and the harness reports that the kernel line is missing. */
        .balign 32
pl1_vectors:
        b       .
        b       .
        b       .
        b       .
        b       pl1_data_abort
        b       .
        b       .
        b       .
pl1_data_abort:
        mov     r1, #1
        subs    pc, lr, #4              /* lr = aborted instruction + 8 */

        .balign 32
hyp_vectors:
        b       .
        b       .
        b       .
        b       .
        b       hyp_data_abort
        b       .
        b       .
        b       .
hyp_data_abort:
        /* HYP mode has no banked lr: return through ELR_hyp, using r12 only. */
        mov     r1, #1
        mrs     r12, ELR_hyp            /* the aborted instruction itself */
        add     r12, r12, #4
        msr     ELR_hyp, r12
        eret
