/*
 * The test application: linked at 0 as a position-independent executable, so link
 * address = file offset = PE relative virtual address. Everything the firmware must
 * let us write (the relocated pointers, the data and the zeroed data) lies in the PE
 * ".data" section; the zeroed data is part of the file.
 */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(efiapp_entry)

SECTIONS
{
    . = 0;
    .text : {
        KEEP(*(.pe.header))
        ASSERT(. == 0x1000, "the code must start at 0x1000");
        *(.text .text.*)
        *(.glue_7) *(.glue_7t) *(.vfp11_veneer) *(.v4_bx)
        *(.rodata .rodata.*)
        . = ALIGN(16);
        KEEP(*(.boot_image))
        . = ALIGN(0x1000);
    }
    pe_text_size = ABSOLUTE(. - 0x1000);

    pe_data_start = .;
    .rel.dyn : {
        __rel_dyn_start = .;
        *(.rel.dyn) *(.rel.*)
        __rel_dyn_end = .;
    }
    .data.rel.ro : { *(.data.rel.ro .data.rel.ro.*) }
    .got : { *(.got) *(.got.plt) *(.igot.plt) }
    .dynamic : { *(.dynamic) }
    .hash : { *(.hash) *(.gnu.hash) }
    .dynsym : { *(.dynsym) }
    .dynstr : { *(.dynstr) }
    .data : {
        *(.data .data.*)
        *(.bss .bss.*) *(COMMON)
        . = ALIGN(0x200);
    }
    pe_data_end = .;
    /* The header's words are plain numbers, never relocated. */
    pe_data_rva = ABSOLUTE(pe_data_start);
    pe_data_size = ABSOLUTE(pe_data_end - pe_data_start);
    pe_size_of_image = ABSOLUTE(ALIGN(pe_data_end, 0x1000));
    pe_entry_rva = ABSOLUTE(efiapp_entry);

    /DISCARD/ : {
        *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) *(.interp)
    }
}
