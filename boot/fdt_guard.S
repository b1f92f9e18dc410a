/*
 * The device-tree library checks its stack guard through the address-table slot of
 * __stack_chk_guard. That slot holds a link address until the boot road's one fix-up
 * of global_offset_table moves it; code that runs the library earlier attaches the
 * slot to the guard's run address and detaches it again before the fix-up, so the
 * fix-up moves it exactly once. Both use r0 to r3 only and no stack.
 */
        .syntax unified
        .arm
        .section .text.fdt_guard, "ax", %progbits

/* r0 = the run address of the slot, r1 = the run address of the guard. */
        .type guard_slot_and_target, %function
guard_slot_and_target:
        ldr     r0, .Lgot_rel
.Lgot_pc:
        add     r0, r0, pc                      @ the table's origin
        ldr     r1, .Lslot_offset
        add     r0, r0, r1
        ldr     r1, .Lguard_rel
.Lguard_pc:
        add     r1, r1, pc
        bx      lr
.Lgot_rel:
        .word   _GLOBAL_OFFSET_TABLE_ - (.Lgot_pc + 8)
.Lslot_offset:
        .word   __stack_chk_guard(GOT)
.Lguard_rel:
        .word   __stack_chk_guard - (.Lguard_pc + 8)
        .size guard_slot_and_target, . - guard_slot_and_target

        .global fdt_guard_attach
        .type fdt_guard_attach, %function
fdt_guard_attach:
        mov     r3, lr
        bl      guard_slot_and_target
        str     r1, [r0]
        bx      r3
        .size fdt_guard_attach, . - fdt_guard_attach

/* Back to the link address: run address minus the load offset. */
        .global fdt_guard_detach
        .type fdt_guard_detach, %function
fdt_guard_detach:
        mov     r3, lr
        bl      guard_slot_and_target
        ldr     r2, .Lanchor_rel
.Lanchor_pc:
        add     r2, r2, pc                      @ run address of boot_anchor_table
        ldr     lr, [r2]                        @ its link address
        sub     r2, r2, lr                      @ the load offset
        sub     r1, r1, r2
        str     r1, [r0]
        bx      r3
.Lanchor_rel:
        .word   boot_anchor_table - (.Lanchor_pc + 8)
        .size fdt_guard_detach, . - fdt_guard_detach
