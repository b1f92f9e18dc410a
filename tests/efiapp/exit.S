/*
 * efiapp_exit(status): ends the QEMU run through semihosting with that status
 * (QEMU exits with status & 0xFF). Never returns.
 */
#include "boot/sysreg.h"
#include "tests/semihosting.h"

        .syntax unified
        .arm
        .section .text.efiapp_exit, "ax", %progbits
        .global efiapp_exit
        .hidden efiapp_exit
        .type efiapp_exit, %function
efiapp_exit:
        semihosting_exit
        .ltorg
        .size efiapp_exit, . - efiapp_exit
