/*
 * The boot image. Link address = file offset = PE relative virtual address; the
 * code runs at any load address. Order inside ".text" matters: boot_entry at
 * 0x1000, the relocation copy starts at boot_place_image, and the stretch from
 * cpuops_dispatch to the end of uefi_join_boot is one range (.text.cpuops then
 * .text.handoff).
 */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(image_prologue)

BOOT_STACK_SIZE = 0x1000;
ARENA_SIZE = 0x10000;

SECTIONS
{
    . = 0;
    .text : {
        KEEP(*(.image.header))
        ASSERT(. == 0x1000, "the code must start at 0x1000");
        KEEP(*(.text.boot_entry))
        KEEP(*(.text.boot_road))
        *(.text.cpuops_on)
        *(.text.cpuops)
        *(.text.handoff)
        *(.text.hyp)
        *(.text .text.*)
        *(.glue_7) *(.glue_7t) *(.vfp11_veneer) *(.v4_bx)
        KEEP(*(.image.info))
        *(.rodata .rodata.*)
        /* The payload follows at once, unaligned: its size word is read bytewise. */
        KEEP(*(.payload))
        . = ALIGN(0x1000);
    }
    pe_text_size = . - 0x1000;

    .data : {
        pe_data_start = .;
        global_offset_table = .;
        *(.got)
        global_offset_table_end = .;
        *(.got.plt) *(.igot.plt)
        *(.data .data.*)
        . = ALIGN(0x200);
    }
    image_end = .;
    pe_data_file_size = image_end - pe_data_start;

    .bss (NOLOAD) : ALIGN(8) {
        zeroed_start = .;
        *(.bss .bss.*) *(COMMON)
        zeroed_end = .;
    }
    .stack (NOLOAD) : ALIGN(8) {
        boot_code_stack = .;
        . += BOOT_STACK_SIZE;
        boot_stack_top = .;
    }
    unpack_arena = boot_stack_top;
    unpack_arena_end = unpack_arena + ARENA_SIZE;

    /* The declared image size covers the arena too, so that a firmware loader hands
     * the image all the memory it runs in. */
    pe_data_vsize = ALIGN(unpack_arena_end - pe_data_start, 0x200);
    pe_size_of_image = ALIGN(pe_data_start + pe_data_vsize, 0x1000);

    /* The PE entry point: the firmware road, or a test entry when one is linked. */
    pe_entry_point = DEFINED(test_image_entry) ? test_image_entry : uefi_image_entry;

    /DISCARD/ : {
        *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*)
        *(.interp) *(.dynamic) *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash)
    }
}
