/* The boot image that the application loads and starts, carried as data. */
        .section .boot_image, "a"
        .balign 16
        .global boot_image_start, boot_image_end
        .hidden boot_image_start, boot_image_end
boot_image_start:
        .incbin BOOT_IMAGE_FILE
boot_image_end:
