/*
 * The application's first 4 KiB: a DOS stub that only points at the PE/COFF header,
 * and that header. The values that depend on sizes come from efiapp.ld. There is no
 * base-relocation directory: the application applies its own relocations at entry
 * (relocate.cpp), so the firmware may load it anywhere.
 */
#include "image/pe_coff_header.h"

        .section .pe.header, "a"
        .global __image_start
__image_start:
        .ascii  "MZ"
        .fill   0x3C - (. - __image_start), 1, 0
        .word   pe_header - __image_start   /* e_lfanew */

        pe_coff_header entry=pe_entry_rva, data_start=pe_data_rva, \
                       data_vsize=pe_data_size, data_file_size=pe_data_size

        .balign 0x1000, 0
