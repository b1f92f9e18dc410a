/*
 * The test loader: enters a boot image in a processor mode that QEMU's own loaders
 * cannot give, and stands in for a boot monitor's semihosting service. Interface in
 * loader_params.h.
 */
#include "boot/sysreg.h"
#include "tests/semihosting.h"
#include "tests/loader/loader_params.h"

        .syntax unified
        .arm

        .section .text.entry, "ax"
        .global _start
_start:
        mov     r10, r2                         /* QEMU's tree */
        adr     r0, loader_vectors
        cp15_write r0, VBAR
        isb
        adr     r0, _start
        ldr     r1, =__loader_stack_top         /* an offset: linked at 0 */
        add     sp, r0, r1

        mrs     r0, cpsr
        and     r0, r0, #PSR_MODE_MASK
        cmp     r0, #PSR_MODE_SVC
        movne   r0, #0                          /* report: not started in SVC mode */
        bne     loader_fail

        ldr     r9, =LOADER_PARAMS
        ldr     r4, [r9, #LOADER_PARAM_MODE]
        cmp     r4, #0
        moveq   r4, #PSR_MODE_SVC
        ldr     r5, [r9, #LOADER_PARAM_IMAGE]
        cmp     r5, #0
        ldreq   r5, =LOADER_DEFAULT_IMAGE
        ldr     r6, [r9, #LOADER_PARAM_TREE]
        cmp     r6, #0
        moveq   r6, r10
        mov     r0, r4
        mov     r1, r5
        mov     r2, r6
        bl      loader_report_entry

        ldr     r0, [r9, #LOADER_PARAM_FLAGS]
        tst     r0, #LOADER_FLAG_ALIGNMENT_CHECK
        beq     1f
        cp15_read r0, SCTLR
        orr     r0, r0, #SCTLR_A
        cp15_write r0, SCTLR
        isb
1:
        /* Into the image: an exception return sets the mode, all masks clear. */
        and     r0, r4, #PSR_MODE_MASK
        msr     spsr_cxsf, r0
        mov     lr, r5
        ldr     r0, =LOADER_JUNK_R0
        ldr     r1, =LOADER_MACHINE_NUMBER
        mov     r2, r6
        ldr     r3, =0xBAD00003
        ldr     r4, =0xBAD00004
        ldr     r5, =0xBAD00005
        ldr     r6, =0xBAD00006
        ldr     r7, =0xBAD00007
        ldr     r8, =0xBAD00008
        ldr     r9, =0xBAD00009
        ldr     r10, =0xBAD0000A
        ldr     r11, =0xBAD0000B
        ldr     r12, =0xBAD0000C
        movs    pc, lr
        .ltorg

        .balign 32
loader_vectors:
        b       .                               /* reset: not taken */
        b       on_undefined
        b       on_svc
        b       on_prefetch_abort
        b       on_data_abort
        b       .
        b       on_irq
        b       on_fiq

/* Semihosting "enter SVC mode" (SVC 0x123456, r0 = 0x17) from any mode: back to the
 * next instruction in SVC mode, IRQ and FIQ masked, the caller's sp taken along,
 * r0 = 0. SPSR keeps the caller's CPSR. Any other SVC is a failure. */
on_svc:
        push    {r1-r3, r12, lr}
        ldr     r1, [lr, #-4]
        bic     r1, r1, #0xFF000000
        ldr     r2, =SEMIHOSTING_SVC
        cmp     r1, r2
        cmpeq   r0, #SEMIHOSTING_ENTER_SVC
        bne     unexpected_svc
        mrs     r0, spsr
        bl      loader_report_enter_svc
        pop     {r1-r3, r12, lr}
        cpsid   if
        mrs     r0, spsr
        and     r0, r0, #PSR_MODE_MASK
        cmp     r0, #PSR_MODE_USR
        moveq   r0, #PSR_MODE_SYS               /* user sp is reached from system mode */
        orr     r0, r0, #(PSR_I_BIT | PSR_F_BIT)
        msr     cpsr_c, r0
        mov     r0, sp
        cps     #PSR_MODE_SVC
        mov     sp, r0
        mov     r0, #0
        bx      lr
unexpected_svc:
        pop     {r1-r3, r12, lr}
        mov     r0, #2
        b       loader_exception

on_undefined:
        mov     r0, #1
        b       loader_exception
on_prefetch_abort:
        mov     r0, #3
        b       loader_exception
on_data_abort:
        mov     r0, #4
        b       loader_exception
on_irq:
        mov     r0, #6
        b       loader_exception
on_fiq:
        mov     r0, #7
        b       loader_exception

/* r0 = vector number. Reports where the exception came from and ends the run. */
loader_exception:
        mov     r1, lr
        mrs     r2, spsr
        cpsid   aif, #PSR_MODE_SVC
        adr     r3, _start
        ldr     sp, =__loader_stack_top
        add     sp, sp, r3
        bl      loader_report_exception
        mov     r0, #LOADER_EXIT_EXCEPTION
        /* fall through */

/* r0 = exit status. SYS_EXIT_EXTENDED, then a plain SYS_EXIT failure. */
loader_exit:
        semihosting_exit
        .ltorg

/* r0 = why (0: not started in SVC mode). */
loader_fail:
        bl      loader_report_failure
        mov     r0, #LOADER_EXIT_EXCEPTION
        b       loader_exit
        .ltorg
