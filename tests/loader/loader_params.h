/*
 * The test loader's interface. QEMU loads the loader with -kernel (at RAM base +
 * 0x10000, r2 = its device tree); the test places the boot image and the words below
 * with -device loader before the run:
 *
 *   -device loader,file=IMAGE,addr=0x42000000,force-raw=on
 *   -device loader,addr=0x40fff000,data=0x10,data-len=4      (enter in user mode)
 *
 * The loader then enters the image at its first byte in the requested mode (IRQ,
 * FIQ and asynchronous aborts unmasked) with r0 = LOADER_JUNK_R0, r1 =
 * LOADER_MACHINE_NUMBER, r2 = the tree, and the other registers filled with junk.
 * It answers the semihosting call SVC 0x123456 with r0 = 0x17 as a boot monitor
 * does: it returns to the next instruction in SVC mode with IRQ and FIQ masked, the
 * caller's stack pointer copied to SVC mode, and r0 = 0. Any other exception ends the
 * run with exit status LOADER_EXIT_EXCEPTION.
 *
 * Usable from .S files and from C++.
 */
#ifndef ORVANE_TESTS_LOADER_PARAMS_H
#define ORVANE_TESTS_LOADER_PARAMS_H

#define LOADER_PARAMS          0x40FFF000
#define LOADER_PARAM_MODE      0x0   /* CPSR mode value; 0 means SVC (0x13) */
#define LOADER_PARAM_IMAGE     0x4   /* image address; 0 means LOADER_DEFAULT_IMAGE */
#define LOADER_PARAM_TREE      0x8   /* r2 for the image; 0 means QEMU's tree */
#define LOADER_PARAM_FLAGS     0xC   /* LOADER_FLAG_* bits */

/* SCTLR.A set for the entry: every unaligned access faults, as all accesses do
 * with the MMU off on hardware (QEMU does not model that by itself). */
#define LOADER_FLAG_ALIGNMENT_CHECK  0x1

#define LOADER_DEFAULT_IMAGE   0x42000000
#define LOADER_MACHINE_NUMBER  0x0B0E7E57
#define LOADER_JUNK_R0         0x0BADC0DE
#define LOADER_EXIT_EXCEPTION  0x77

#endif
