/* The decoder probe, linked where QEMU's -kernel loads an ELF's segments. */
ENTRY(_start)
SECTIONS
{
    . = 0x40010000;
    .text : {
        KEEP(*(.text.entry))
        *(.text .text.*)
        *(.rodata .rodata.*)
    }
    .data : { *(.got .got.* .data .data.* .data.rel.ro*) }
    .bss (NOLOAD) : ALIGN(4) {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        __bss_end = .;
    }
    /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment .note*) }
}
