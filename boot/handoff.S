/*
 * The end of the boot road and the join of the firmware road. This section follows
 * the processor-type table and its cache-off and clean routines directly, so that
 * uefi_join_boot can clean the whole stretch from cpuops_dispatch to its own end.
 */
#include "boot/sysreg.h"

        .syntax unified
        .arch_extension virt
        .arm
        .section .text.handoff, "ax", %progbits

/*
 * kernel_handoff_vectors: the HYP vector table of the hand-off. An HVC from HYP mode
 * (the firmware road stayed in HYP mode) turns the HYP MMU off first; an HVC from
 * SVC mode (the trap slot) enters the kernel in HYP mode at once.
 */
        .balign 32
        .global kernel_handoff_vectors
kernel_handoff_vectors:
        b       .                               @ 0x00 not used
        b       .                               @ 0x04 undefined instruction
        b       kernel_handoff_hyp_mmu_off      @ 0x08 HVC in HYP mode
        b       .                               @ 0x0C prefetch abort
        b       .                               @ 0x10 data abort
        b       kernel_handoff                  @ 0x14 HYP trap: HVC from PL1
        b       .                               @ 0x18 IRQ
        b       .                               @ 0x1C FIQ
        .size kernel_handoff_vectors, . - kernel_handoff_vectors

/*
 * kernel_handoff: r0 = 0, r1 = the machine number, r2 = the boot information, and
 * on to the kernel at r4. The MMU and data cache are already off.
 */
        .global kernel_handoff
        .type kernel_handoff, %function
kernel_handoff:
        mov     r0, #0
        mov     r1, r7
        mov     r2, r8
        bx      r4
        .size kernel_handoff, . - kernel_handoff

/* Reached in HYP mode through slot 0x08 only: HYP MMU and data cache off. */
        .global kernel_handoff_hyp_mmu_off
        .type kernel_handoff_hyp_mmu_off, %function
kernel_handoff_hyp_mmu_off:
        cp15_read r0, HSCTLR
        bic     r0, r0, #(SCTLR_M | SCTLR_C)
        cp15_write r0, HSCTLR
        isb
        b       kernel_handoff
        .size kernel_handoff_hyp_mmu_off, . - kernel_handoff_hyp_mmu_off

/*
 * uefi_join_boot: r0 = the kernel's destination, r1 = the hand-off device tree,
 * r2 = its total size. Called once by the firmware road after the exit from boot
 * services; never returns. No RAM-base choice, overlap test or relocation here.
 */
        .global uefi_join_boot
        .type uefi_join_boot, %function
uefi_join_boot:
        mov     r4, r0
        mov     r8, r1
        mov     r5, r2                          @ kept across the cache operations

        /* The code that runs once the MMU and caches go off must stand in RAM. */
        ldr     r0, .Ldispatch_rel
.Ldispatch_pc:
        add     r0, r0, pc
        adr     r1, uefi_join_boot_end
        bl      cpuops_clean_range

        mrs     r0, cpsr
        msr     spsr_cxsf, r0
        and     r1, r0, #PSR_MODE_MASK
        cmp     r1, #PSR_MODE_HYP
        bne     .Lpl1_mode

        cp15_read r1, HSCTLR
        tst     r1, #SCTLR_M
        beq     .Lhyp_mmu_off
        /* HYP MMU on: stay in HYP mode with the firmware's tables and caches. */
        bic     r1, r1, #HSCTLR_TE
        cp15_write r1, HSCTLR
        adr     r0, kernel_handoff_vectors
        cp15_write r0, HVBAR
        isb
        b       .Lclean_tree

.Lhyp_mmu_off:
        /* Install the stub and drop to SVC mode as the boot entry does. */
        mov     r6, r4
        bl      hypmode_install                 @ changes r4, r7
        mov     r4, r6
        mrs     r0, cpsr
        bic     r0, r0, #PSR_MODE_MASK
        orr     r0, r0, #(PSR_MODE_SVC | PSR_I_BIT | PSR_F_BIT)
        orr     r0, r0, #PSR_A_BIT
        msr     spsr_cxsf, r0
        adr     r1, 1f
        msr     elr_hyp, r1
        eret
1:      mov     r0, #PSR_MODE_HYP
        msr     spsr_cxsf, r0
        orr     r4, r4, #1                      @ caches on after the fix-up
        b       .Lclean_tree

.Lpl1_mode:
        /* With the MMU off the caches go on after the fix-up, with our own map. */
        cp15_read r1, SCTLR
        tst     r1, #SCTLR_M
        orreq   r4, r4, #1

.Lclean_tree:
        mov     r0, r8
        add     r1, r8, r5
        bl      cpuops_clean_range              @ skips the data cache when deferred
        ldr     r0, .Lstack_top_rel
.Lstack_top_pc:
        add     sp, r0, pc
        mvn     r7, #0                          @ machine number 0xFFFFFFFF
        b       boot_fixup_and_run

.Ldispatch_rel:
        .word   cpuops_dispatch - (.Ldispatch_pc + 8)
.Lstack_top_rel:
        .word   boot_stack_top - (.Lstack_top_pc + 8)
uefi_join_boot_end:
        .size uefi_join_boot, . - uefi_join_boot
