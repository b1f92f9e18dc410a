/*
 * The processor's system registers and maintenance operations, each named once as
 * its CP15 tuple (opc1, CRn, CRm, opc2), with the bits the boot code uses.
 *
 * Assembly:  cp15_read r0, SCTLR      cp15_write r0, HVBAR      cp15_op r0, ICIALLU
 * C++:       sysreg_read(SCTLR)        sysreg_write(HVBAR, v)
 *
 * Usable from .S files (through the C preprocessor) and from C++.
 */
#ifndef ORVANE_BOOT_SYSREG_H
#define ORVANE_BOOT_SYSREG_H

/* Identification */
#define MIDR        0, c0, c0, 0
#define CTR         0, c0, c0, 1
#define MPIDR       0, c0, c0, 5
#define ID_PFR1     0, c0, c1, 1
#define ID_MMFR0    0, c0, c1, 4
#define ID_MMFR1    0, c0, c1, 5

/* PL1 system control and translation */
#define SCTLR       0, c1, c0, 0
#define TTBR0       0, c2, c0, 0
#define TTBCR       0, c2, c0, 2
#define DACR        0, c3, c0, 0
#define VBAR        0, c12, c0, 0   /* exception vector base (test programs) */

/* Generic timer: the counter's frequency; the count itself (CNTPCT) is the 64-bit
 * register read by mrrc p15, 0, rt, rt2, c14 */
#define CNTFRQ      0, c14, c0, 0

/* Protection units of the ARM 0x74x and 0x94x cores */
#define MPU_DCACHEABLE   0, c2, c0, 0
#define MPU_ICACHEABLE   0, c2, c0, 1
#define MPU_WBUFFER      0, c3, c0, 0
#define MPU_DACCESS      0, c5, c0, 0
#define MPU_IACCESS      0, c5, c0, 1
#define MPU_DREGION7     0, c6, c7, 0
#define MPU_IREGION7     0, c6, c7, 1

/* Cache, TLB, branch-predictor and barrier operations (written, value ignored
 * unless noted) */
#define CP15_ISB         0, c7, c5, 4   /* flush prefetch buffer */
#define CP15_DSB         0, c7, c10, 4  /* drain write buffer */
#define ICIALLU          0, c7, c5, 0   /* invalidate the entire instruction cache */
#define BPIALL           0, c7, c5, 6   /* invalidate all branch predictors */
#define DC_INV_ALL       0, c7, c6, 0   /* invalidate the entire data cache */
#define IDC_INV_ALL      0, c7, c7, 0   /* invalidate instruction and data caches */
#define DC_CLEAN_INV_ALL 0, c7, c14, 0  /* clean and invalidate the entire data cache */
#define UC_CLEAN_INV_ALL 0, c7, c15, 0  /* clean and invalidate the unified cache */
#define DCCIMVAC         0, c7, c14, 1  /* clean and invalidate a line by address */
#define DC_CLEAN_INV_IDX 0, c7, c14, 2  /* clean and invalidate an entry by index */
#define DC_TEST_CLEAN_INV 0, c7, c14, 3 /* test, clean and invalidate (read into flags) */
#define MPU74X_CACHE_INV 0, c7, c0, 0   /* invalidate the whole cache of the 0x74x */
#define TLBIALL          0, c8, c7, 0   /* invalidate the entire TLB */

/* Virtualization extensions: the HYP-mode registers */
#define VPIDR       4, c0, c0, 0
#define VMPIDR      4, c0, c0, 5
#define HSCTLR      4, c1, c0, 0
#define HCR         4, c1, c1, 0
#define HDCR        4, c1, c1, 1
#define HCPTR       4, c1, c1, 2
#define HSTR        4, c1, c1, 3
#define HVBAR       4, c12, c0, 0
#define ICC_HSRE    4, c12, c9, 5
#define ICH_HCR     4, c12, c11, 0

/* CPSR */
#define PSR_MODE_MASK   0x1F
#define PSR_MODE_USR    0x10
#define PSR_MODE_FIQ    0x11
#define PSR_MODE_IRQ    0x12
#define PSR_MODE_SVC    0x13
#define PSR_MODE_ABT    0x17
#define PSR_MODE_HYP    0x1A
#define PSR_MODE_UND    0x1B
#define PSR_MODE_SYS    0x1F
#define PSR_F_BIT       0x40
#define PSR_I_BIT       0x80
#define PSR_A_BIT       0x100
#define PSR_T_BIT       0x20

/* SCTLR (and HSCTLR where the bit exists there) */
#define SCTLR_M         (1 << 0)
#define SCTLR_A         (1 << 1)
#define SCTLR_C         (1 << 2)
#define SCTLR_W         (1 << 3)
#define SCTLR_P         (1 << 4)
#define SCTLR_CP15BEN   (1 << 5)   /* bit 5 is D on ARMv4 and ARMv5 */
#define SCTLR_ITD       (1 << 7)
#define SCTLR_SED       (1 << 8)
#define SCTLR_I         (1 << 12)
#define SCTLR_RR        (1 << 14)
#define SCTLR_WXN       (1 << 19)
#define SCTLR_UWXN      (1 << 20)
#define SCTLR_U         (1 << 22)
#define SCTLR_TRE       (1 << 28)
#define HSCTLR_TE       (1 << 30)

/* TTBCR */
#define TTBCR_EAE       (1 << 31)
#define TTBCR_PD0       (1 << 4)
#define TTBCR_N_MASK    0x7

/* The ARM semihosting call that a boot monitor answers by returning in SVC mode */
#define SEMIHOSTING_SVC        0x123456
#define SEMIHOSTING_ENTER_SVC  0x17

#ifdef __ASSEMBLER__

        .macro cp15_read rt, opc1, crn, crm, opc2
        mrc     p15, \opc1, \rt, \crn, \crm, \opc2
        .endm

        .macro cp15_write rt, opc1, crn, crm, opc2
        mcr     p15, \opc1, \rt, \crn, \crm, \opc2
        .endm

        /* A maintenance operation: the register's value is passed, often ignored. */
        .macro cp15_op rt, opc1, crn, crm, opc2
        mcr     p15, \opc1, \rt, \crn, \crm, \opc2
        .endm

        /* Routine boundaries: symbol type, size and alignment in one place. */
        .macro func name, align=2
        .section .text.\name, "ax", %progbits
        .arm
        .balign (1 << \align)
        .global \name
        .type \name, %function
\name:
        .endm

        .macro endfunc name
        .size \name, . - \name
        .endm

#else /* C++ */

#include <stdint.h>

#define SYSREG_STR_(opc1, crn, crm, opc2) "p15, " #opc1 ", %0, " #crn ", " #crm ", " #opc2
#define SYSREG_STR(...) SYSREG_STR_(__VA_ARGS__)

#define sysreg_read(reg) ({ uint32_t v_; __asm__ volatile("mrc " SYSREG_STR(reg) : "=r"(v_)); v_; })
#define sysreg_write(reg, value) __asm__ volatile("mcr " SYSREG_STR(reg) : : "r"((uint32_t)(value)) : "memory")

#endif

#endif /* ORVANE_BOOT_SYSREG_H */
