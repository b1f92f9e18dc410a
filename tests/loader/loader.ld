/* The test loader: position independent, linked at 0, with its stack after it. */
ENTRY(_start)
SECTIONS
{
    . = 0;
    .text : {
        KEEP(*(.text.entry))
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(8);
    }
    .data : { *(.data .data.* .bss .bss.* COMMON .got .got.* .data.rel.ro*) }
    ASSERT(SIZEOF(.data) == 0, "the test loader keeps no writable data")
    . = ALIGN(16) + 0x1000;
    __loader_stack_top = .;
    /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment .note*) }
}
