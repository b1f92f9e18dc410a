/*
 * A bare-metal probe of the HYP-mode stub (boot/hyp.S), linked alone with it and
 * started by QEMU's -kernel loader in HYP mode (virtualization=on). It dirties the
 * HYP registers, installs the stub, checks what the install left, drops to SVC mode
 * and drives the stub's call protocol through HVC. It ends QEMU through semihosting
 * with status 0, or with the number of the first check that failed (the host test
 * names them).
 */
#include "boot/sysreg.h"

#define PATTERN(n)      (0x5A000000 | ((n) << 8) | (n))
#define ERROR_VALUE     0x0BADCA11
#define PROBE_TRAP_OK   0x600D

        .syntax unified
        .arch_extension virt
        .arm

        /* Fails with status \code when the flags say \cond. */
        .macro fail_if cond, code
        mov\cond r0, #\code
        b\cond  probe_fail
        .endm

        /* Distinct values in every register but r0, r4, r7, sp and lr. */
        .macro fill_patterns
        .irp n, 1, 2, 3, 5, 6, 8, 9, 10, 11, 12
        ldr     r\n, =PATTERN(\n)
        .endr
        .endm

        /* Fails with status \code unless those registers still hold their values
         * (r1 only when \with_r1 is 1). Uses sp and lr. */
        .macro check_patterns code, with_r1=1
        .if \with_r1
        ldr     lr, =PATTERN(1)
        cmp     r1, lr
        fail_if ne, \code
        .endif
        .irp n, 2, 3, 5, 6, 8, 9, 10, 11, 12
        ldr     lr, =PATTERN(\n)
        cmp     r\n, lr
        fail_if ne, \code
        .endr
        .endm

        /* The run address of a symbol of another section. */
        .macro adr_far reg, sym
        ldr     \reg, 1002f
1001:   add     \reg, \reg, pc
        b       1003f
1002:   .word   \sym - (1001b + 8)
1003:
        .endm

        .macro hyp_mode_or_fail code
        mrs     r0, cpsr
        and     r0, r0, #PSR_MODE_MASK
        cmp     r0, #PSR_MODE_HYP
        fail_if ne, \code
        .endm

        .section .text.probe_entry, "ax", %progbits
        .global probe_entry
probe_entry:
        adrl    sp, probe_stack_top
        hyp_mode_or_fail 1

        /* Traps, a foreign identification and a CP15 state for the install to undo. */
        ldr     r0, =(1 << 13 | 1 << 14)        @ HCR: trap WFI and WFE
        cp15_write r0, HCR
        mov     r0, #(1 << 15)                  @ HSTR: trap CP15 c15
        cp15_write r0, HSTR
        mov     r0, #(1 << 31)                  @ HCPTR: trap CPACR accesses
        cp15_write r0, HCPTR
        cp15_read r0, HDCR
        and     r5, r0, #0x1F                   @ the counters' field, to be kept
        orr     r0, r5, #0xE0                   @ TPMCR, TPM, HPME
        cp15_write r0, HDCR
        str     r5, probe_hdcr_low
        ldr     r0, =0x12345678
        cp15_write r0, VPIDR
        ldr     r0, =0x80000F0F
        cp15_write r0, VMPIDR
        cp15_read r0, SCTLR
        bic     r0, r0, #SCTLR_CP15BEN
        orr     r0, r0, #(SCTLR_WXN | SCTLR_UWXN)
        cp15_write r0, SCTLR
        cp15_read r0, ID_PFR1
        tst     r0, #0xF0000000
        beq     1f
        cp15_read r0, ICC_HSRE                  @ reach the GIC's HYP interface
        orr     r0, r0, #1
        cp15_write r0, ICC_HSRE
        isb
        cp15_read r0, ICC_HSRE
        tst     r0, #1
        beq     1f
        mov     r0, #1                          @ ICH_HCR.En
        cp15_write r0, ICH_HCR
1:      isb

        /* The install in HYP mode keeps every register but r4 and r7. */
        str     sp, probe_saved_sp
        fill_patterns
        bl      hypmode_install
        ldr     lr, probe_saved_sp
        cmp     lr, sp
        fail_if ne, 2
        check_patterns 2

        /* What the install left in the HYP registers. */
        cp15_read r0, HVBAR
        adr_far r1, hypmode_vector_table
        cmp     r0, r1
        fail_if ne, 3
        cp15_read r0, HCR
        cmp     r0, #0
        fail_if ne, 4
        cp15_read r0, HSTR
        cmp     r0, #0
        fail_if ne, 4
        cp15_read r0, HCPTR
        tst     r0, #(1 << 31)
        fail_if ne, 4
        cp15_read r0, HSCTLR
        ldr     r1, =(HSCTLR_TE | SCTLR_I | SCTLR_C | SCTLR_M)
        tst     r0, r1
        fail_if ne, 5
        cp15_read r0, HDCR
        ldr     r1, probe_hdcr_low
        cmp     r0, r1
        fail_if ne, 6
        cp15_read r0, VPIDR
        cp15_read r1, MIDR
        cmp     r0, r1
        fail_if ne, 7
        cp15_read r0, VMPIDR
        cp15_read r1, MPIDR
        cmp     r0, r1
        fail_if ne, 7
        cp15_read r0, SCTLR
        ldr     r1, =(SCTLR_CP15BEN | SCTLR_WXN | SCTLR_UWXN)
        and     r0, r0, r1
        cmp     r0, #SCTLR_CP15BEN
        fail_if ne, 8
        cp15_read r0, ID_PFR1
        tst     r0, #0xF0000000
        beq     2f
        cp15_read r0, ICC_HSRE
        and     r0, r0, #0x9
        cmp     r0, #0x9
        fail_if ne, 9
        cp15_read r0, ICH_HCR
        cmp     r0, #0
        fail_if ne, 9
2:
        /* To SVC mode, as the boot entry leaves HYP mode. */
        mov     r0, #(PSR_MODE_SVC | PSR_I_BIT | PSR_F_BIT | PSR_A_BIT)
        msr     spsr_cxsf, r0
        adrl    r0, probe_svc
        msr     elr_hyp, r0
        eret

probe_svc:
        adrl    sp, probe_stack_top
        /* Outside HYP mode the install returns at once, keeping all but r4. */
        fill_patterns
        bl      hypmode_install
        check_patterns 10

        /* An unknown operation answers the error value and changes nothing, not even
         * the vector base: r1 names the probe's table, which the next call would
         * reach if it had. */
        .irp op, 2, 0xFFFFFFFF
        fill_patterns
        ldr     r0, =\op
        adrl    r1, probe_vectors
        hvc     #0
        ldr     lr, =ERROR_VALUE
        cmp     r0, lr
        fail_if ne, 11
        adrl    lr, probe_vectors
        cmp     r1, lr
        fail_if ne, 11
        check_patterns 11, 0
        .endr

        /* Operation 0 sets the vector base and answers 0, keeping r2 and up. */
        fill_patterns
        adrl    r0, probe_vectors
        bl      hypcall_set_vbar
        cmp     r0, #0
        fail_if ne, 12
        check_patterns 12, 0
        mov     r0, #7                          @ now taken by the probe's trap slot
        hvc     #0
        ldr     lr, =PROBE_TRAP_OK
        cmp     r0, lr
        fail_if ne, 13

        /* Operation 1 continues at r1 in HYP mode: A32, then Thumb by bit 0. */
        fill_patterns
        adrl    r0, probe_hyp_a32
        bl      hypcall_jump
        mov     r0, #14                         @ hypcall_jump came back
        b       probe_fail

probe_hyp_a32:
        hyp_mode_or_fail 14
        check_patterns 14, 0
        mov     r0, #(PSR_MODE_SVC | PSR_I_BIT | PSR_F_BIT | PSR_A_BIT)
        msr     spsr_cxsf, r0
        adrl    r0, probe_svc_again
        msr     elr_hyp, r0
        eret

probe_svc_again:
        adrl    r0, probe_hyp_thumb + 1
        bl      hypcall_jump
        mov     r0, #15
        b       probe_fail

        .thumb
        .balign 4
probe_hyp_thumb:
        /* Reached in A32 state, these halfwords would not get this far. */
        mrs     r0, cpsr
        ands    r0, r0, #PSR_MODE_MASK
        cmp     r0, #PSR_MODE_HYP
        bne     1f
        movs    r0, #0
        b       2f
1:      movs    r0, #15
2:      adr     r1, probe_exit                  @ back to A32
        bx      r1
        .arm

/* Semihosting SYS_EXIT_EXTENDED with status r0; works in SVC and HYP mode. */
        .balign 4
probe_fail:
probe_exit:
        adrl    sp, probe_stack_top
        push    {r0}
        ldr     r0, =0x20026
        push    {r0}
        mov     r1, sp
        mov     r0, #0x20
        svc     #SEMIHOSTING_SVC
        b       .
        .ltorg

/* The probe's own HYP vectors: the trap slot checks that it was installed as the
 * base, puts the stub's table back and answers PROBE_TRAP_OK. */
        .balign 32
probe_vectors:
        .rept 5
        b       .
        .endr
        b       probe_trap
        b       .
        b       .
probe_trap:
        cp15_read r0, HVBAR
        adrl    r1, probe_vectors
        cmp     r0, r1
        fail_if ne, 13
        adr_far r0, hypmode_vector_table
        cp15_write r0, HVBAR
        ldr     r0, =PROBE_TRAP_OK
        eret
        .ltorg

        .balign 4
probe_saved_sp:
        .word   0
probe_hdcr_low:
        .word   0
        .balign 8
        .space  0x400
probe_stack_top:
