/* The test kernel: one flat, position-independent block linked at 0, so every
 * link address is also a file offset. It has no writable data: it checks the CRC of
 * all its own bytes, and its stack lies above its end. */
ENTRY(_start)
SECTIONS
{
    . = 0;
    .text : {
        KEEP(*(.text.entry))
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
    }
    .data : {
        *(.data .data.* .bss .bss.* COMMON .got .got.* .data.rel.ro*)
    }
    ASSERT(SIZEOF(.data) == 0, "the test kernel must not have writable data")
    __kernel_code_end = .;
    /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment .note*) }
}
