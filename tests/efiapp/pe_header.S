/*
 * The application's first 4 KiB: a DOS stub that only points at the PE/COFF header,
 * and that header. The values that depend on sizes come from efiapp.ld. There is no
 * base-relocation directory: the application applies its own relocations at entry
 * (relocate.cpp), so the firmware may load it anywhere.
 */
        .section .pe.header, "a"
        .global __image_start
__image_start:
        .ascii  "MZ"
        .fill   0x3C - (. - __image_start), 1, 0
        .word   pe_header - __image_start   /* e_lfanew */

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
        .word   pe_data_size            /* SizeOfInitializedData */
        .word   0                       /* SizeOfUninitializedData */
        .word   pe_entry_rva            /* AddressOfEntryPoint */
        .word   0x1000                  /* BaseOfCode */
        .word   pe_data_rva             /* BaseOfData */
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
        .word   pe_data_size
        .word   pe_data_rva
        .word   pe_data_size
        .word   pe_data_rva
        .word   0, 0
        .hword  0, 0
        .word   0xC0000040              /* initialised data, read, write */

        .balign 0x1000, 0
