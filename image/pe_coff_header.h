/*
 * The PE/COFF header through which UEFI firmware loads a file of ours: the "PE"
 * signature, the COFF file header, the PE32 optional header and a section table of
 * .text (from 0x1000) and .data. The file's linker script supplies pe_text_size and
 * pe_size_of_image; the entry point and the data section's placement are passed, as
 * the boot image and the EFI test application name them differently.
 *
 * Usable from .S files (through the C preprocessor).
 */
#ifndef ORVANE_IMAGE_PE_COFF_HEADER_H
#define ORVANE_IMAGE_PE_COFF_HEADER_H

        /* Emits the label pe_header, at which the DOS header's pointer must aim. */
        .macro pe_coff_header entry, data_start, data_vsize, data_file_size
pe_header:
        .ascii  "PE\0\0"
        /* COFF file header */
        .hword  0x01C2                  /* Machine: 32-bit ARM, as UEFI names it */
        .hword  2                       /* NumberOfSections */
        .word   0                       /* TimeDateStamp */
        .word   0                       /* PointerToSymbolTable */
        .word   0                       /* NumberOfSymbols */
        .hword  optional_header_end - optional_header
        .hword  0x0306                  /* executable, no line numbers, 32-bit, no debug */

optional_header:
        .hword  0x010B                  /* PE32 */
        .byte   2, 0x14                 /* linker version */
        .word   pe_text_size            /* SizeOfCode */
        .word   \data_vsize             /* SizeOfInitializedData */
        .word   0                       /* SizeOfUninitializedData */
        .word   \entry                  /* AddressOfEntryPoint */
        .word   0x1000                  /* BaseOfCode */
        .word   \data_start             /* BaseOfData */
        .word   0                       /* ImageBase */
        .word   0x1000                  /* SectionAlignment */
        .word   0x200                   /* FileAlignment */
        .hword  0, 0                    /* operating system version */
        .hword  1, 0                    /* image version */
        .hword  0, 0                    /* subsystem version */
        .word   0                       /* Win32VersionValue */
        .word   pe_size_of_image        /* SizeOfImage */
        .word   0x1000                  /* SizeOfHeaders */
        .word   0                       /* CheckSum */
        .hword  10                      /* Subsystem: EFI application */
        .hword  0                       /* DllCharacteristics */
        .word   0, 0                    /* stack reserve, commit */
        .word   0, 0                    /* heap reserve, commit */
        .word   0                       /* LoaderFlags */
        .word   6                       /* NumberOfRvaAndSizes */
        /* export, import, resource, exception, certificate, base relocation: none */
        .rept 12
        .word   0
        .endr
optional_header_end:

        /* Section table */
        .ascii  ".text\0\0\0"
        .word   pe_text_size            /* VirtualSize */
        .word   0x1000                  /* VirtualAddress */
        .word   pe_text_size            /* SizeOfRawData */
        .word   0x1000                  /* PointerToRawData */
        .word   0, 0                    /* relocations, line numbers */
        .hword  0, 0
        .word   0x60000020              /* code, execute, read */

        .ascii  ".data\0\0\0"
        .word   \data_vsize
        .word   \data_start
        .word   \data_file_size
        .word   \data_start
        .word   0, 0
        .hword  0, 0
        .word   0xC0000040              /* initialised data, read, write */
        .endm

#endif
