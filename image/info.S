/*
 * image_info_table: records of 32-bit words (length in words, a four-character tag,
 * values), ended by a zero word. Static data for loaders and tools; the code never
 * reads it.
 */
        .section .image.info, "a"
        .balign 4
        .global image_info_table
image_info_table:
        .word   6
        .ascii  "KLSZ"
        .word   unpacked_size_word      /* file offset of the unpacked-size word */
        .word   kernel_zeroed_size      /* zeroed data the kernel needs after its image */
        .word   0x8000                  /* the kernel's offset above the RAM base */
        .word   0x10000                 /* size of the unpack arena */
        .word   0
        .size image_info_table, . - image_info_table
