/*
 * The boot road from a boot loader: boot_entry (the prologue's branch target at
 * 0x1000), boot_place_image (which moves the image above the kernel when they would
 * overlap) and boot_fixup_and_run, where the firmware road joins.
 *
 * State between steps:
 *   r4  the kernel's destination; bit 0 set while the caches are still to go on
 *   r6  the run address of the image end, while the image may be copied
 *   r7  the machine number          r8  the boot information
 *   r9  the entry CPSR, then the unpacked size
 *   sp  the top of boot_code_stack
 *   SPSR  the entry CPSR: mode 0x1A means the kernel is entered in HYP mode
 * Every address comes from the program counter; nothing writable is used before
 * global_offset_table is fixed up.
 */
#include "boot/sysreg.h"

        .syntax unified
        .arch_extension virt
        .arm

        .section .text.boot_entry, "ax", %progbits
        .global boot_entry
        .type boot_entry, %function
boot_entry:
        /* r8 to r12 are banked in FIQ mode: the entry CPSR and the boot information
         * wait in r3 and r6 until the processor is in SVC mode. */
        mrs     r3, cpsr
        bl      hypmode_install                 @ HYP only; changes r4, r7, flags
        mov     r7, r1
        mov     r6, r2

        /* From user mode a boot monitor brings us to SVC mode through semihosting. */
        tst     r3, #3
        bne     1f
        mov     r0, #SEMIHOSTING_ENTER_SVC
        svc     #SEMIHOSTING_SVC
1:
        /* SVC mode, IRQ and FIQ masked; from HYP through an exception return that
         * also masks asynchronous aborts. */
        mrs     r0, cpsr
        and     r1, r0, #PSR_MODE_MASK
        bic     r0, r0, #PSR_MODE_MASK
        orr     r0, r0, #(PSR_MODE_SVC | PSR_I_BIT | PSR_F_BIT)
        cmp     r1, #PSR_MODE_HYP
        bne     2f
        orr     r0, r0, #PSR_A_BIT
        msr     spsr_cxsf, r0
        adr     r1, 3f
        msr     elr_hyp, r1
        eret
2:      msr     cpsr_c, r0
3:      mov     r9, r3
        mov     r8, r6
        msr     spsr_cxsf, r9                   @ the entry mode, kept until the hand-off

        /* The destination: RAM base + 0x8000, the base from the device tree. */
        adr     r0, anchor_stack_top
        ldr     r1, [r0]
        add     sp, r0, r1
        bl      fdt_guard_attach
        mov     r0, pc
        and     r0, r0, #0xF8000000             @ the default RAM base
        mov     r1, r8
        bl      choose_ram_base
        add     r4, r0, #0x8000
        bl      fdt_guard_detach

        /* Early caches, unless the destination lies in the window just above this
         * code, where the flat map would land on what is still to run. (The labels
         * are symbols so that the system tests find the check and its branches.) */
        ldr     r1, anchor_cache_limit
boot_cache_check:
        mov     r0, pc
        add     r1, r1, r0                      @ L = the early-cache limit
        cmp     r0, r4
        bhs     boot_caches_now
        cmp     r4, r1
        bhs     boot_caches_now
boot_caches_deferred:
        orr     r4, r4, #1                      @ deferred until after the fix-up
        b       boot_place_image
boot_caches_now:
        bl      cpuops_enable_caches
        /* falls through */
        .size boot_entry, . - boot_entry

/*
 * Entered from boot_entry, and again in the copy after a relocation.
 */
        .balign 32
        .global boot_place_image
        .type boot_place_image, %function
boot_place_image:
        adr     r0, anchor_stack_top
        ldr     r1, [r0]
        add     sp, r0, r1
        ldr     r1, [r0, #4]
        add     r6, r0, r1                      @ the image end
        bl      read_unpacked_size
        mov     r9, r0

        /* Kernel and page table above the arena: nothing to move. */
        add     r0, sp, #(0x10000 + 0x4000)
        cmp     r4, r0
        bhs     boot_fixup_and_run
        /* Kernel ending below everything that is still to run: nothing to move. */
        add     r0, r4, r9
        adr     r1, boot_fixup_and_run
        cmp     r0, r1
        bls     boot_fixup_and_run

        /* Move the image above the kernel's end. */
        add     r5, r4, r9
        add     r5, r5, #0x900
        bic     r5, r5, #0xFF                   @ new
        adr     r10, boot_place_image
        bic     r10, r10, #31                   @ src

        mrs     r0, spsr
        and     r0, r0, #PSR_MODE_MASK
        cmp     r0, #PSR_MODE_HYP
        bne     5f
        /* The HYP vector base points into the copy before the copy exists. */
        ldr     r0, .Lhyp_vectors_rel
.Lhyp_vectors_pc:
        add     r0, r0, pc
        sub     r0, r0, r10
        add     r0, r0, r5
        bl      hypcall_set_vbar
5:
        sub     r0, r6, r10
        add     r0, r0, #31
        bic     r0, r0, #31                     @ length
        add     r6, r10, r0                     @ source cursor, from the top down
        add     r5, r5, r0                      @ destination cursor
6:      ldmdb   r6!, {r0-r3, r9, r11, r12, lr}
        stmdb   r5!, {r0-r3, r9, r11, r12, lr}
        cmp     r6, r10
        bhi     6b

        mov     r0, r5                          @ new
        sub     r5, r5, r10                     @ offset = new - src
        add     r1, sp, r5                      @ up to the copy's stack top
        bl      cpuops_clean_range
        adr     r0, boot_place_image
        add     r0, r0, r5
        bx      r0

.Lhyp_vectors_rel:
        .word   hypmode_vector_table - (.Lhyp_vectors_pc + 8)
        .size boot_place_image, . - boot_place_image

/*
 * Relocate global_offset_table, clear the zeroed data, switch deferred caches on,
 * unpack, clean, switch the MMU and data cache off and enter the kernel.
 */
        .global boot_fixup_and_run
        .type boot_fixup_and_run, %function
boot_fixup_and_run:
        adr     r12, boot_anchor_table
        ldmia   r12, {r0-r3, r9}                @ word 0 and the four bounds
        sub     r0, r12, r0                     @ delta = load offset
        cmp     r0, #0
        beq     2f
        add     r1, r1, r0
        add     r2, r2, r0
        add     r3, r3, r0
        add     r9, r9, r0
1:      cmp     r3, r9
        ldrlo   r10, [r3]
        addlo   r10, r10, r0
        strlo   r10, [r3], #4
        blo     1b
2:
        /* Zeroed data [r1, r2): 16 bytes a step, then single bytes to the end. */
        mov     r9, #0
        mov     r10, #0
        mov     r11, #0
        mov     r12, #0
3:      sub     r3, r2, r1
        cmp     r3, #16
        stmhs   r1!, {r9-r12}
        bhs     3b
4:      cmp     r1, r2
        strblo  r9, [r1], #1
        blo     4b

        tst     r4, #1
        beq     5f
        bic     r4, r4, #1
        bl      cpuops_enable_caches
5:
        mov     r0, r4
        mov     r1, sp
        add     r2, sp, #0x10000                @ the arena lies above the stack top
        bl      decompress_payload

        bl      read_unpacked_size
        add     r1, r4, r0
        mov     r0, r4
        bl      cpuops_clean_range
        bl      cpuops_disable_caches

        mrs     r0, spsr
        and     r0, r0, #PSR_MODE_MASK
        cmp     r0, #PSR_MODE_HYP
        bne     kernel_handoff
        /* Back to HYP mode through the stub: the trap slot of kernel_handoff_vectors
         * enters the kernel. If we never left HYP mode, the call's own HVC does. */
        ldr     r0, .Lhandoff_vectors_rel
.Lhandoff_vectors_pc:
        add     r0, r0, pc
        bl      hypcall_set_vbar
        hvc     #0
7:      b       7b

.Lhandoff_vectors_rel:
        .word   kernel_handoff_vectors - (.Lhandoff_vectors_pc + 8)
        .size boot_fixup_and_run, . - boot_fixup_and_run

/*
 * read_unpacked_size: r0 = the unpacked kernel's size, read byte by byte (the word
 * is unaligned). Changes r0 to r2 only.
 */
        .type read_unpacked_size, %function
read_unpacked_size:
        adr     r1, anchor_size_word
        ldr     r0, [r1]
        add     r1, r1, r0
        ldrb    r0, [r1]
        ldrb    r2, [r1, #1]
        orr     r0, r0, r2, lsl #8
        ldrb    r2, [r1, #2]
        orr     r0, r0, r2, lsl #16
        ldrb    r2, [r1, #3]
        orr     r0, r0, r2, lsl #24
        bx      lr
        .size read_unpacked_size, . - read_unpacked_size

/*
 * boot_anchor_table: words 0-4 are link addresses (moved by the load offset),
 * words 5-8 distances that hold at every load address.
 */
        .balign 4
        .global boot_anchor_table
boot_anchor_table:
        .word   boot_anchor_table
        .word   zeroed_start
        .word   zeroed_end
        .word   global_offset_table
        .word   global_offset_table_end
anchor_stack_top:
        .word   boot_stack_top - anchor_stack_top
        .word   image_end - anchor_stack_top
anchor_cache_limit:
        .word   zeroed_end + 0x103FF8 - (boot_cache_check + 8)
anchor_size_word:
        .word   unpacked_size_word - anchor_size_word
        .size boot_anchor_table, . - boot_anchor_table
