/* The HYP-stub probe: position independent, linked at 0, its stack inside it. */
ENTRY(probe_entry)
SECTIONS
{
    . = 0;
    .text : {
        KEEP(*(.text.probe_entry))
        *(.text .text.*)
    }
    /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment .note*) }
}
