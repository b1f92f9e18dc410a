/*
 * The first 4 KiB of the image: the prologue that a boot loader enters, the
 * ImageHeader words, and the PE/COFF header through which UEFI firmware loads the
 * same file. Every value that depends on the sizes of code and payload comes from
 * symbols that image.ld computes.
 */
#include "image/pe_coff_header.h"

        .section .image.header, "a"
        .arm
        .global image_prologue
image_prologue:
        /* The first two bytes are "MZ"; the second eor undoes the first. */
        eor     r5, r5, #0x4D000
        eor     r5, r5, #0x4D000
        .rept 6
        mov     r0, r0
        .endr
        b       boot_entry

        /* ImageHeader */
        .word   0x016F2818              /* magic */
        .word   0                       /* link address of the first byte */
        .word   image_end               /* link address of the end: the file length */
        .word   0x04030201              /* byte order */
        .word   0x45454545              /* an information table follows */
        .word   image_info_table
        .word   pe_header               /* also the DOS header's pointer to "PE" */

        pe_coff_header entry=pe_entry_point, data_start=pe_data_start, \
                       data_vsize=pe_data_vsize, data_file_size=pe_data_file_size

        /* Two no-operation fill words, then zeros up to the code. */
        .word   0xE320F000, 0xE320F000
        .balign 0x1000, 0
