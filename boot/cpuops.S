/*
 * Processor-type table and the cache/MMU routines of the boot road.
 *
 * The boot road calls three operations:
 *
 *   cpuops_enable_caches   caches on (with the MMU and a flat map of 1 MiB
 *                          sections, or with the protection unit)
 *   cpuops_clean_range     write [r0, r1) back from the data cache
 *   cpuops_disable_caches  MMU and data cache off before the kernel runs
 *
 * Each one names its slot in a row of cpu_type_table (offset 8, 12 or 16) and
 * lets cpuops_dispatch look the processor up by its MIDR; the first matching
 * row's slot runs in place. A family routine is entered with
 *
 *   lr  = the caller's return address     r3  = the slot offset
 *   r9  = MIDR                            r12 = the matching row
 *   r2  = the row's mask                  r0  = start, r11 = end (clean only)
 *
 * and returns to lr itself. Everything runs from registers: no stack, no
 * writable data but the flat map below the kernel, and only pc-relative
 * addressing, so it works at any load address and before the address table
 * is fixed up.
 *
 * r4 holds the kernel destination; bit 0 set means the caches are not on yet,
 * and the clean routines then skip their data-cache work.
 *
 * What each operation may change (everything else is kept):
 *   enable   r0-r3, r6, r9-r12, lr, flags
 *   disable  r0-r3, r9, r12, flags
 *   clean    r0-r3, r9-r12, flags
 *
 * The order of the routines matters: the firmware road cleans the stretch
 * from cpuops_dispatch to its own join routine as one range, so the dispatch,
 * the table and every disable and clean routine sit in .text.cpuops, which
 * the image places right before the kernel hand-off code.
 */

#include "boot/sysreg.h"

/* First-level section descriptor bits (short-descriptor format) */
#define SECT_TYPE       0x002           /* [1:0] = 0b10: section */
#define SECT_B          0x004
#define SECT_XN         0x010           /* bit 4: XN from ARMv6 on */
#define SECT_AP_RW      0xC00           /* AP = 0b11 */
#define SECT_SIZE       0x100000

#define FLAT_MAP_SIZE   0x4000          /* 4096 word entries, 16 KiB aligned */
#define RAM_WINDOW      0x10000000      /* 256 MiB mapped cacheable */

/* Attribute bits for the RAM window, passed to build_section_map in r6 */
#define RAM_ATTRS_V4    0x1E            /* section, B, C, bit 4 */
#define RAM_ATTRS_V7    0x0E            /* section, B, C; XN clear */

#define ID_MMFR0_VMSA   0xF             /* [3:0]: VMSA support */
#define ID_MMFR1_WHOLE_DCACHE 0xF0000   /* [19:16] not 0: clean D-cache whole */

/* Slot offsets within a row of cpu_type_table */
#define SLOT_ON         8
#define SLOT_OFF        12
#define SLOT_CLEAN      16
#define ROW_SIZE        20

        .syntax unified
        .arm

        .macro routine name
        .global \name
        .type   \name, %function
\name:
        .endm

        .macro endroutine name
        .size   \name, . - \name
        .endm

        /* ARMv7: make sure the CP15 barrier operations are enabled. */
        .macro  v7_cp15_barriers_on tmp
        cp15_read \tmp, SCTLR
        tst     \tmp, #SCTLR_CP15BEN
        bne     1001f
        orr     \tmp, \tmp, #SCTLR_CP15BEN
        cp15_write \tmp, SCTLR
        isb
1001:
        .endm

        /* Return at once while the caches are still to be switched on. */
        .macro  return_if_deferred
        tst     r4, #1
        movne   pc, lr
        .endm


        .section .text.cpuops_on, "ax", %progbits

/*
 * cpuops_enable_caches: switch the caches on for this processor.
 * In:  r4 = kernel destination, bit 0 clear.
 * Out: nothing.
 * Clobbers: r0-r3, r6, r9-r12, lr, flags.
 */
routine cpuops_enable_caches
        mov     r3, #SLOT_ON
        b       cpuops_dispatch
endroutine cpuops_enable_caches

/*
 * mpu94x_on: ARM940T class. Region 7 covers all 4 GiB, cacheable, buffered,
 * full access; then protection unit, caches and write buffer on.
 * Clobbers: r0.
 */
routine mpu94x_on
        mov     r0, #0x3F                       @ base 0, 4 GiB, enabled
        cp15_write r0, MPU_DREGION7
        cp15_write r0, MPU_IREGION7
        mov     r0, #0x80                       @ region 7
        cp15_write r0, MPU_DCACHEABLE
        cp15_write r0, MPU_ICACHEABLE
        cp15_write r0, MPU_WBUFFER
        mov     r0, #0xC000                     @ region 7: full access
        cp15_write r0, MPU_IACCESS
        cp15_write r0, MPU_DACCESS
        mov     r0, #0
        cp15_op r0, CP15_DSB
        cp15_op r0, ICIALLU
        cp15_op r0, DC_INV_ALL
        cp15_read r0, SCTLR
        orr     r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W | SCTLR_CP15BEN)
        orr     r0, r0, #SCTLR_I
        cp15_write r0, SCTLR
        mov     r0, #0
        cp15_op r0, ICIALLU
        cp15_op r0, DC_INV_ALL
        mov     pc, lr
endroutine mpu94x_on

/*
 * mpu74x_on: ARM740T class, one unified cache. Region 7 covers all 4 GiB,
 * cacheable, buffered, full access; then protection unit and cache on.
 * (The unified unit answers to the data-side encodings.)
 * Clobbers: r0.
 */
routine mpu74x_on
        mov     r0, #0x3F                       @ base 0, 4 GiB, enabled
        cp15_write r0, MPU_DREGION7
        mov     r0, #0x80                       @ region 7
        cp15_write r0, MPU_DCACHEABLE
        cp15_write r0, MPU_WBUFFER
        mov     r0, #0xC000                     @ region 7: full access
        cp15_write r0, MPU_DACCESS
        mov     r0, #0
        cp15_op r0, MPU74X_CACHE_INV
        cp15_read r0, SCTLR
        orr     r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
        cp15_write r0, SCTLR
        mov     r0, #0
        cp15_op r0, MPU74X_CACHE_INV
        mov     pc, lr
endroutine mpu74x_on

/*
 * build_section_map: fill the flat map, 4096 sections each mapped to itself.
 * The map lies at (r4 - 16 KiB) rounded down to 16 KiB. Sections inside the
 * 256 MiB RAM window that starts at the map rounded down to 256 KiB get
 * 0xC02 | r6; the others 0xC12 (uncached). The running code's section and the
 * next one always get the window's attributes.
 * In:  r4 = kernel destination, r6 = window attributes (0x1E or 0x0E).
 * Out: r3 = address of the map.
 * Clobbers: r0, r1, r2, r9, r10, flags.
 */
routine build_section_map
        sub     r3, r4, #FLAT_MAP_SIZE
        mov     r3, r3, lsr #14
        mov     r3, r3, lsl #14                 @ r3 = map, 16 KiB aligned
        mov     r9, r3, lsr #18
        mov     r9, r9, lsl #18                 @ r9 = window start
        orr     r10, r6, #SECT_AP_RW
        orr     r10, r10, #SECT_TYPE            @ r10 = window attributes
        mov     r0, r3                          @ r0 = next entry
        mov     r1, #0                          @ r1 = section base
1:      subs    r2, r1, r9                      @ distance into the window,
        movlo   r2, #RAM_WINDOW                 @ or "outside" when below it
        cmp     r2, #RAM_WINDOW
        orrlo   r2, r1, r10
        orrhs   r2, r1, #SECT_AP_RW
        orrhs   r2, r2, #(SECT_XN | SECT_TYPE)  @ 0xC12: uncached
        str     r2, [r0], #4
        adds    r1, r1, #SECT_SIZE              @ carry once past 4 GiB
        bcc     1b

        /* Keep the code that runs now cacheable, wherever it lies. */
        adr     r2, build_section_map
        mov     r2, r2, lsr #20                 @ r2 = index of its section
        mov     r1, r2, lsl #20
        orr     r1, r1, r6
        orr     r1, r1, #SECT_AP_RW
        orr     r1, r1, #SECT_B
        add     r0, r3, r2, lsl #2
        str     r1, [r0], #4
        add     r1, r1, #SECT_SIZE
        str     r1, [r0]
        mov     pc, lr
endroutine build_section_map

/*
 * v6_on: ARMv6 (ARM11): alignment checks off, unaligned access on, then as
 * v4_on, into which it runs.
 * v4_on: ARMv4/ARMv5 with an MMU: flat map, I-cache, round-robin, P and D
 * bits, then MMU, D-cache and write buffer through mmu_switch_on.
 * In:  r4 = kernel destination.
 * Clobbers: r0-r3, r6, r9, r10, r12, lr, flags.
 */
routine v6_on
        cp15_read r0, SCTLR
        bic     r0, r0, #SCTLR_A
        orr     r0, r0, #SCTLR_U
        cp15_write r0, SCTLR
endroutine v6_on

routine v4_on
        mov     r12, lr
        mov     r6, #RAM_ATTRS_V4
        bl      build_section_map
        mov     r0, #0
        cp15_op r0, CP15_DSB                    @ drain the write buffer
        cp15_op r0, TLBIALL
        cp15_read r0, SCTLR
        orr     r0, r0, #(SCTLR_I | SCTLR_RR)
        orr     r0, r0, #(SCTLR_P | SCTLR_CP15BEN)   @ P and D
        bl      mmu_switch_on
        mov     r0, #0
        cp15_op r0, TLBIALL
        mov     pc, r12
endroutine v4_on

/*
 * v7_on: ARMv7 and later. With a VMSA MMU: flat map with write-back window
 * (XN clear), domain 0 client, short descriptors through TTBR0, MMU on.
 * Without one: only the caches go on.
 * In:  r4 = kernel destination.
 * Clobbers: r0-r3, r6, r9-r12, lr, flags.
 */
routine v7_on
        v7_cp15_barriers_on r0
        mov     r12, lr
        cp15_read r11, ID_MMFR0
        tst     r11, #ID_MMFR0_VMSA
        movne   r6, #RAM_ATTRS_V7
        blne    build_section_map               @ r3 = map
        mov     r0, #0
        cp15_op r0, CP15_DSB
        tst     r11, #ID_MMFR0_VMSA
        beq     1f
        cp15_op r0, TLBIALL
1:      cp15_read r0, SCTLR
        bic     r0, r0, #SCTLR_TRE
        orr     r0, r0, #(SCTLR_I | SCTLR_RR)
        orr     r0, r0, #(SCTLR_C | SCTLR_W | SCTLR_P | SCTLR_CP15BEN)
        bic     r0, r0, #SCTLR_A
        orr     r0, r0, #SCTLR_U
        tst     r11, #ID_MMFR0_VMSA
        beq     2f
        orr     r0, r0, #SCTLR_M
        cp15_write r3, TTBR0
        mvn     r1, #2                          @ 0xFFFFFFFD: domain 0 client,
        cp15_write r1, DACR                     @ the others manager
        cp15_read r1, TTBCR
        bic     r1, r1, #TTBCR_EAE
        bic     r1, r1, #(TTBCR_PD0 | TTBCR_N_MASK)
        cp15_write r1, TTBCR
2:      mov     r1, #0
        cp15_op r1, CP15_ISB
        cp15_write r0, SCTLR
        cp15_read r0, SCTLR
        cp15_op r1, CP15_ISB
        mov     pc, r12
endroutine v7_on

/*
 * fa526_on: Faraday FA526: flat map, caches invalidated, I-cache bit only,
 * then MMU, D-cache and write buffer through mmu_switch_on.
 * In:  r4 = kernel destination.
 * Clobbers: r0-r3, r6, r9, r10, r12, lr, flags.
 */
routine fa526_on
        mov     r12, lr
        mov     r6, #RAM_ATTRS_V4
        bl      build_section_map
        mov     r0, #0
        cp15_op r0, IDC_INV_ALL
        cp15_op r0, CP15_DSB                    @ drain the write buffer
        cp15_op r0, TLBIALL
        cp15_read r0, SCTLR
        orr     r0, r0, #SCTLR_I
        bl      mmu_switch_on
        mov     r0, #0
        cp15_op r0, TLBIALL
        mov     pc, r12
endroutine fa526_on

/*
 * mmu_switch_on: add M, C and W to r0, load TTBR0 and DACR (all domains
 * manager) and write SCTLR. The write, the read-back and a return that waits
 * for the read sit together at the start of a cache line.
 * In:  r0 = SCTLR value prepared by the caller, r3 = flat map.
 * Out: r0 = SCTLR as read back.
 * Clobbers: r1.
 */
routine mmu_switch_on
        orr     r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
        cp15_write r3, TTBR0
        mvn     r1, #0
        cp15_write r1, DACR
        b       1f
        .balign 32
1:      cp15_write r0, SCTLR
        cp15_read r0, SCTLR
        sub     pc, lr, r0, lsr #32             @ = lr, once r0 is read
endroutine mmu_switch_on

        /* Fill to a line boundary so no gap opens before .text.cpuops. */
        .balign 32


        .section .text.cpuops, "ax", %progbits
        .balign 32

/*
 * cpuops_dispatch: find the first row of cpu_type_table that matches MIDR
 * and continue in its slot.
 * In:  r3 = slot offset (8, 12 or 16); the operation's own inputs.
 * Out: into the slot with r9 = MIDR, r12 = the row, r2 = its mask.
 * Clobbers: r1, r2, r9, r12, flags.
 */
routine cpuops_dispatch
        adr     r12, cpu_type_table
        cp15_read r9, MIDR
1:      ldr     r1, [r12]                       @ ID value
        ldr     r2, [r12, #4]                   @ mask
        eor     r1, r1, r9
        tst     r1, r2
        addeq   pc, r12, r3                     @ into the slot
        add     r12, r12, #ROW_SIZE
        b       1b                              @ the last row matches all
endroutine cpuops_dispatch

        /* One row: ID value, mask, then the caches-on, caches-off and clean
         * slots; "-" is a plain return. */
        .macro  slot target
        .ifc    \target, -
        mov     pc, lr
        .else
        b       \target
        .endif
        .endm

        .macro  cpu_type id, mask, on, off, clean
        .word   \id, \mask
        slot    \on
        slot    \off
        slot    \clean
        .endm

        .global cpu_type_table
        .type   cpu_type_table, %object
cpu_type_table:
        /* ARM, part bits [15:12] = 0: ARM6 and older */
        cpu_type 0x41000000, 0xFF00F000, -, -, -
        /* ARM, bits [23:19] = 0, part 0x700-0x71F: ARM7 */
        cpu_type 0x41007000, 0xFFF8FE00, -, -, -
        /* ARM720T */
        cpu_type 0x41807200, 0xFFFFFF00, v4_on, v4_off, -
        /* ARM740T class: protection unit */
        cpu_type 0x41007400, 0xFF00FF00, mpu74x_on, mpu74x_off, mpu74x_clean
        /* ARM940T class: protection unit */
        cpu_type 0x41009400, 0xFF00FF00, mpu94x_on, mpu94x_off, mpu94x_clean
        /* ARM926, ARMv5TEJ */
        cpu_type 0x41069260, 0xFF0FFFF0, v4_on, v4_off, v5tej_clean
        /* any other part 0x7xx */
        cpu_type 0x00007000, 0x0000F000, -, -, -
        /* DEC StrongARM SA-110 */
        cpu_type 0x4401A100, 0xFFFFFFE0, v4_on, v4_off, v4_clean
        /* Intel StrongARM SA-1100 */
        cpu_type 0x6901B110, 0xFFFFFFF0, v4_on, v4_off, v4_clean
        /* Marvell, variant 0, ARMv5TE, part 0x69x */
        cpu_type 0x56056900, 0xFFFFFF00, v4_on, v4_off, v4_clean
        /* Marvell, variant 1, ARMv5TE, part 0x8xx */
        cpu_type 0x56158000, 0xFFFFF000, v4_on, v4_off, v5tej_clean
        /* Marvell, other ARMv5TE */
        cpu_type 0x56050000, 0xFF0F0000, v4_on, v4_off, v5tej_clean
        /* Faraday FA526 */
        cpu_type 0x66015261, 0xFF01FFF1, fa526_on, v4_off, fa526_clean
        /* ARMv4T */
        cpu_type 0x00020000, 0x000F0000, v4_on, v4_off, v4_clean
        /* ARMv5TE */
        cpu_type 0x00050000, 0x000F0000, v4_on, v4_off, v4_clean
        /* ARMv5TEJ */
        cpu_type 0x00060000, 0x000F0000, v4_on, v4_off, v5tej_clean
        /* ARMv6, ARM11 part numbers */
        cpu_type 0x0007B000, 0x000FF000, v6_on, v4_off, v6_clean
        /* CPUID scheme: ARMv7 and later */
        cpu_type 0x000F0000, 0x000F0000, v7_on, v7_off, v7_clean
        /* everything else: leave the caches as they are */
        cpu_type 0x00000000, 0x00000000, -, -, -
        .size   cpu_type_table, . - cpu_type_table

        .balign 32

/*
 * cpuops_disable_caches: MMU (or protection unit) and data cache off; the
 * instruction cache stays as it is. The caller cleans first.
 * In:  nothing.
 * Clobbers: r0-r3, r9, r12, flags.
 */
routine cpuops_disable_caches
        mov     r3, #SLOT_OFF
        b       cpuops_dispatch
endroutine cpuops_disable_caches

/* mpu94x_off: protection unit, D-cache, write buffer off. Clobbers: r0. */
routine mpu94x_off
        cp15_read r0, SCTLR
        bic     r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
        cp15_write r0, SCTLR
        mov     r0, #0
        cp15_op r0, CP15_DSB                    @ drain the write buffer
        cp15_op r0, DC_INV_ALL
        cp15_op r0, ICIALLU
        mov     pc, lr
endroutine mpu94x_off

/* mpu74x_off: protection unit, cache, write buffer off. Clobbers: r0. */
routine mpu74x_off
        cp15_read r0, SCTLR
        bic     r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
        cp15_write r0, SCTLR
        mov     r0, #0
        cp15_op r0, MPU74X_CACHE_INV
        mov     pc, lr
endroutine mpu74x_off

/* v4_off: MMU, D-cache, write buffer off; caches and TLBs invalidated.
 * Clobbers: r0. */
routine v4_off
        cp15_read r0, SCTLR
        bic     r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
        cp15_write r0, SCTLR
        mov     r0, #0
        cp15_op r0, IDC_INV_ALL
        cp15_op r0, TLBIALL
        mov     pc, lr
endroutine v4_off

/* v7_off: MMU and D-cache off; TLB and branch predictors invalidated.
 * Clobbers: r0. */
routine v7_off
        cp15_read r0, SCTLR
        bic     r0, r0, #(SCTLR_M | SCTLR_C)
        cp15_write r0, SCTLR
        mov     r0, #0
        cp15_op r0, TLBIALL
        cp15_op r0, BPIALL
        cp15_op r0, CP15_DSB
        cp15_op r0, CP15_ISB
        mov     pc, lr
endroutine v7_off

/*
 * cpuops_clean_range: write [r0, r1) back from the data cache to RAM and
 * invalidate the instruction cache. While r4 bit 0 is set only the
 * instruction-cache and barrier work is done.
 * In:  r0 = start, r1 = end (exclusive), r4 = destination with deferral bit.
 * Clobbers: r0-r3, r9-r12, flags.
 */
routine cpuops_clean_range
        mov     r3, #SLOT_CLEAN
        mov     r11, r1
        b       cpuops_dispatch
endroutine cpuops_clean_range

/* mpu94x_clean: clean and invalidate every D-cache entry by index, segment 7
 * down to 0, entry 63 down to 0. Clobbers: r1, r3, flags. */
routine mpu94x_clean
        return_if_deferred
        mov     r1, #(7 << 5)                   @ segment, bits [7:5]
1:      orr     r3, r1, #(63 << 26)             @ entry, bits [31:26]
2:      cp15_op r3, DC_CLEAN_INV_IDX
        subs    r3, r3, #(1 << 26)
        bhs     2b                              @ until entry 0 is done
        subs    r1, r1, #(1 << 5)
        bhs     1b                              @ until segment 0 is done
        mov     r1, #0
        cp15_op r1, ICIALLU
        cp15_op r1, CP15_DSB
        mov     pc, lr
endroutine mpu94x_clean

/* fa526_clean: clean and invalidate the whole D-cache. Clobbers: r2, flags. */
routine fa526_clean
        return_if_deferred
        mov     r2, #0
        cp15_op r2, DC_CLEAN_INV_ALL
        cp15_op r2, ICIALLU
        cp15_op r2, CP15_DSB
        mov     pc, lr
endroutine fa526_clean

/* v6_clean: clean and invalidate the whole D-cache and unified cache (not
 * while deferred), invalidate the I-cache, drain the write buffer.
 * Clobbers: r2, flags. */
routine v6_clean
        mov     r2, #0
        tst     r4, #1
        bne     1f
        cp15_op r2, DC_CLEAN_INV_ALL
        cp15_op r2, ICIALLU
        cp15_op r2, UC_CLEAN_INV_ALL
        cp15_op r2, CP15_DSB
        mov     pc, lr
1:      cp15_op r2, ICIALLU                     @ deferred: no data-cache work
        cp15_op r2, CP15_DSB
        mov     pc, lr
endroutine v6_clean

/*
 * v7_clean: clean and invalidate [r0, r11) line by line to the point of
 * coherency, or the whole D-cache when ID_MMFR1[19:16] is not 0. Then
 * invalidate the I-cache, with barriers. Deferred: only the I-cache and the
 * barriers.
 * An empty range (r0 = r11) cleans no line; r11 = 0 means the top of the
 * address space.
 * In:  r0 = start, r11 = end, r4 = destination with the deferral bit.
 * Clobbers: r0, r2, r3, r10, r11, flags.
 */
routine v7_clean
        v7_cp15_barriers_on r10
        tst     r4, #1
        bne     3f
        cp15_read r10, ID_MMFR1
        tst     r10, #ID_MMFR1_WHOLE_DCACHE
        beq     1f
        mov     r10, #0
        cp15_op r10, DC_CLEAN_INV_ALL
        b       3f
1:      cp15_read r3, CTR
        mov     r3, r3, lsr #16
        and     r3, r3, #0xF                    @ log2(line size in words)
        mov     r2, #4
        mov     r2, r2, lsl r3                  @ r2 = line size
        sub     r3, r2, #1                      @ r3 = line offset mask
        cmp     r0, r11
        beq     3f                              @ empty range
        sub     r11, r11, #1                    @ last byte
        cmp     r0, r11
        bhi     3f                              @ start above the last byte
        bic     r0, r0, r3                      @ first line
        bic     r11, r11, r3                    @ last line
2:      cp15_op r0, DCCIMVAC
        cmp     r0, r11
        add     r0, r0, r2
        blo     2b                              @ never steps past the last
3:      mov     r10, #0
        cp15_op r10, CP15_DSB
        cp15_op r10, ICIALLU
        cp15_op r10, CP15_DSB
        cp15_op r10, CP15_ISB
        mov     pc, lr
endroutine v7_clean

/* v5tej_clean: test, clean and invalidate until the D-cache reports clean,
 * then invalidate the I-cache and drain the write buffer.
 * Clobbers: r2, flags. */
routine v5tej_clean
        return_if_deferred
1:      cp15_read APSR_nzcv, DC_TEST_CLEAN_INV  @ Z set once clean
        bne     1b
        mov     r2, #0
        cp15_op r2, ICIALLU
        cp15_op r2, CP15_DSB
        mov     pc, lr
endroutine v5tej_clean

/*
 * v4_clean: write the D-cache back by eviction: read one word per line over
 * a region the size of the D-cache (64 KiB in 32-byte lines when there is no
 * cache type register, which then reads as MIDR), starting at this routine
 * rounded down to 64 bytes; then invalidate the caches.
 * In:  r9 = MIDR, r4 = destination with the deferral bit.
 * Clobbers: r1, r2, r3, r10, r11, flags.
 */
routine v4_clean
        return_if_deferred
        mov     r10, #0x10000                   @ r10 = region size
        mov     r11, #32                        @ r11 = step
        cp15_read r3, CTR
        cmp     r3, r9
        beq     1f                              @ no cache type register
        mov     r1, r3, lsr #18
        and     r1, r1, #7
        mov     r10, #1024
        mov     r10, r10, lsl r1                @ 1 KiB << Dsize
        tst     r3, #(1 << 14)
        addne   r10, r10, r10, lsr #1           @ M bit: half as much again
        mov     r1, r3, lsr #12
        and     r1, r1, #3
        mov     r11, #8
        mov     r11, r11, lsl r1                @ 8 bytes << Dlen
1:      adr     r1, v4_clean
        bic     r1, r1, #63
        add     r2, r1, r10
2:      ldr     r3, [r1], r11
        cmp     r1, r2
        blo     2b
        mov     r1, #0
        cp15_op r1, ICIALLU
        cp15_op r1, DC_INV_ALL
        cp15_op r1, CP15_DSB                    @ drain the write buffer
        mov     pc, lr
endroutine v4_clean

/* mpu74x_clean: invalidate the cache. Clobbers: r2, flags. */
routine mpu74x_clean
        return_if_deferred
        mov     r2, #0
        cp15_op r2, MPU74X_CACHE_INV
        mov     pc, lr
endroutine mpu74x_clean

        /* The kernel hand-off code follows on a line boundary. */
        .balign 32
