/*
 * A test entry that stands in for the firmware road: linked into a test image as its
 * PE entry point and started by QEMU's generic loader (program counter set, no
 * firmware), it calls uefi_join_boot as the firmware road does once it has left the
 * boot services.
 *
 * A configuration word at JOIN_TEST_CONFIG selects the processor state at the join:
 *   bit 0  switch the caches and the MMU on first (a flat map, as firmware leaves it)
 * The tree is the one the harness placed at JOIN_TEST_TREE; the kernel goes to
 * JOIN_TEST_DESTINATION. A failed check ends QEMU with status JOIN_TEST_FAILED.
 */
#include "boot/sysreg.h"
#include "tests/semihosting.h"

#define JOIN_TEST_CONFIG        0x47FFF000
#define JOIN_TEST_TREE          0x48000000
#define JOIN_TEST_DESTINATION   0x40208000
#define JOIN_TEST_FAILED        3

        .syntax unified
        .arm
        .section .text.join_test, "ax", %progbits
        .global test_image_entry
        .type test_image_entry, %function
test_image_entry:
        ldr     r0, .Lstack_rel
.Lstack_pc:
        add     sp, r0, pc

        /* The firmware road runs the device-tree library before the fix-up. */
        bl      join_test_check_guard
        cmp     r0, #0
        bne     join_test_fail

        ldr     r4, =JOIN_TEST_DESTINATION
        ldr     r0, =JOIN_TEST_CONFIG
        ldr     r0, [r0]
        tst     r0, #1
        blne    cpuops_enable_caches            @ MMU on with our own flat map

        ldr     r1, =JOIN_TEST_TREE
        ldr     r2, [r1, #4]                    @ totalsize, big endian
        rev     r2, r2
        mov     r0, r4
        bl      uefi_join_boot

        .global join_test_fail
join_test_fail:
        mov     r0, #JOIN_TEST_FAILED
        semihosting_exit
.Lstack_rel:
        .word   boot_stack_top - (.Lstack_pc + 8)
        .ltorg
        .size test_image_entry, . - test_image_entry

/* r0 = the run address of __stack_chk_guard, computed from the program counter. */
        .global join_test_guard_run_address
        .type join_test_guard_run_address, %function
join_test_guard_run_address:
        ldr     r0, .Lguard_rel
.Lguard_pc:
        add     r0, r0, pc
        bx      lr
.Lguard_rel:
        .word   __stack_chk_guard - (.Lguard_pc + 8)
        .size join_test_guard_run_address, . - join_test_guard_run_address
