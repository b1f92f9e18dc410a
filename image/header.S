/*
 * The first 4 KiB of the image: the prologue that a boot loader enters, the
 * ImageHeader words, and the PE/COFF header through which UEFI firmware loads the
 * same file. Every value that depends on the sizes of code and payload comes from
 * symbols that image.ld computes.
 */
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
        .word   pe_data_vsize           /* SizeOfInitializedData */
        .word   0                       /* SizeOfUninitializedData */
        .word   pe_entry_point          /* AddressOfEntryPoint */
        .word   0x1000                  /* BaseOfCode */
        .word   pe_data_start           /* BaseOfData */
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
        .word   pe_data_vsize
        .word   pe_data_start
        .word   pe_data_file_size
        .word   pe_data_start
        .word   0, 0
        .hword  0, 0
        .word   0xC0000040              /* initialised data, read, write */

        /* Two no-operation fill words, then zeros up to the code. */
        .word   0xE320F000, 0xE320F000
        .balign 0x1000, 0
