/*
 * Ending a QEMU run from a bare-metal test program: SYS_EXIT_EXTENDED with the
 * status in r0 (QEMU exits with status & 0xFF); where that call is not served,
 * SYS_EXIT, which can only say success (status 0) or failure. Without semihosting
 * the program waits and the harness ends the run at its timeout. Uses the stack.
 */
#ifndef ORVANE_TESTS_SEMIHOSTING_H
#define ORVANE_TESTS_SEMIHOSTING_H

#define SEMIHOSTING_SYS_EXIT            0x18
#define SEMIHOSTING_SYS_EXIT_EXTENDED   0x20
#define ADP_STOPPED_APPLICATION_EXIT    0x20026
#define ADP_STOPPED_RUN_TIME_ERROR      0x20024

#ifdef __ASSEMBLER__
        .macro semihosting_exit
        ldr     r1, =ADP_STOPPED_APPLICATION_EXIT
        push    {r0}
        push    {r1}
        mov     r1, sp
        mov     r0, #SEMIHOSTING_SYS_EXIT_EXTENDED
        svc     SEMIHOSTING_SVC
        ldr     r2, [sp, #4]
        cmp     r2, #0
        ldreq   r1, =ADP_STOPPED_APPLICATION_EXIT
        ldrne   r1, =ADP_STOPPED_RUN_TIME_ERROR
        mov     r0, #SEMIHOSTING_SYS_EXIT
        svc     SEMIHOSTING_SVC
9:      wfi
        b       9b
        .endm
#endif

#endif
