/* The formatter probe: linked where QEMU's -kernel puts a raw file (RAM base +
 * 0x10000 on -M virt), since its case table holds absolute function addresses. */
ENTRY(_start)
SECTIONS
{
    . = 0x40010000;
    .text : {
        KEEP(*(.text.entry))
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(8);
    }
    .data : { *(.data .data.* .got .got.* .data.rel.ro*) }
    .bss (NOLOAD) : {
        . = ALIGN(16);
        __probe_bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(16);
        __probe_bss_end = .;
        . += 0x4000;
        __probe_stack_top = .;
    }
    /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment .note*) }
}
