/* A pointer stored as a link address: it would need a relocation at run time. */
        .section .data.bad_abs, "aw", %progbits
        .global bad_abs_pointer
bad_abs_pointer:
        .word   boot_entry
