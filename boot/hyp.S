/*
 * The HYP-mode stub. An image entered in HYP mode runs the boot road in SVC mode;
 * the stub's vector table lets SVC code set the HYP vector base or continue in HYP
 * mode through HVC, so that the kernel can be entered in HYP mode again.
 *
 * Call protocol (HVC #0 from PL1 with hypmode_vector_table installed):
 *   r0 = 0: HVBAR = r1, returns r0 = 0
 *   r0 = 1: continues at r1 in HYP mode, never returns
 *   other:  returns r0 = 0x0BADCA11
 */
#include "boot/sysreg.h"

        .syntax unified
        .arch_extension virt
        .arm
        .section .text.hyp, "ax", %progbits

        .balign 32
        .global hypmode_vector_table
hypmode_vector_table:
        b       .                               @ 0x00 not used
        b       .                               @ 0x04 undefined instruction
        b       .                               @ 0x08 HVC in HYP mode
        b       .                               @ 0x0C prefetch abort
        b       .                               @ 0x10 data abort
        b       hypmode_trap                    @ 0x14 HYP trap: HVC from PL1
        b       .                               @ 0x18 IRQ
        b       .                               @ 0x1C FIQ
hypmode_error_value:
        .word   0x0BADCA11
        .size hypmode_vector_table, . - hypmode_vector_table

        .global hypmode_trap
        .type hypmode_trap, %function
hypmode_trap:
        cmp     r0, #0
        bne     1f
        cp15_write r1, HVBAR
        eret
1:      cmp     r0, #1
        bne     2f
        bx      r1
2:      ldr     r0, hypmode_error_value
        eret
        .size hypmode_trap, . - hypmode_trap

/*
 * hypmode_install: outside HYP mode returns at once. In HYP mode it makes
 * hypmode_vector_table the HYP vector base and puts the HYP registers in a neutral
 * state. Changes r4 and the flags only (r7 may change too); no stack, no memory.
 */
        .global hypmode_install
        .type hypmode_install, %function
hypmode_install:
        mrs     r4, cpsr
        and     r4, r4, #PSR_MODE_MASK
        cmp     r4, #PSR_MODE_HYP
        bxne    lr

        adr     r4, hypmode_vector_table
        cp15_write r4, HVBAR
        mov     r4, #0
        cp15_write r4, HCR                      @ no traps, no second stage
        cp15_write r4, HCPTR
        cp15_write r4, HSTR
        cp15_write r4, HSCTLR                   @ HYP MMU and caches off, A32 exceptions
        cp15_read r4, HDCR
        and     r4, r4, #0x1F                   @ keep only the counters PL1 may use
        cp15_write r4, HDCR

        cp15_read r4, SCTLR
        orr     r4, r4, #SCTLR_CP15BEN
        bic     r4, r4, #(SCTLR_ITD | SCTLR_SED)
        bic     r4, r4, #(SCTLR_WXN | SCTLR_UWXN)
        cp15_write r4, SCTLR

        cp15_read r4, MIDR                      @ PL1 sees the real identification
        cp15_write r4, VPIDR
        cp15_read r4, MPIDR
        cp15_write r4, VMPIDR

        cp15_read r4, ID_PFR1
        tst     r4, #0xF0000000                 @ GIC system-register interface?
        beq     1f
        cp15_read r4, ICC_HSRE
        orr     r4, r4, #0x9                    @ SRE and Enable
        cp15_write r4, ICC_HSRE
        isb
        cp15_read r4, ICC_HSRE
        tst     r4, #1
        beq     1f
        mov     r4, #0
        cp15_write r4, ICH_HCR
1:      bx      lr
        .size hypmode_install, . - hypmode_install

/* hypcall_set_vbar(r0 = vector base): changes r0 and r1. */
        .global hypcall_set_vbar
        .type hypcall_set_vbar, %function
hypcall_set_vbar:
        mov     r1, r0
        mov     r0, #0
        hvc     #0
        bx      lr
        .size hypcall_set_vbar, . - hypcall_set_vbar

/* hypcall_jump(r0 = address): continues there in HYP mode. */
        .global hypcall_jump
        .type hypcall_jump, %function
hypcall_jump:
        mov     r1, r0
        mov     r0, #1
        hvc     #0
        bx      lr
        .size hypcall_jump, . - hypcall_jump
