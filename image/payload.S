/*
 * The payload: the kernel as one XZ stream, followed directly (unaligned) by the
 * unpacked kernel's size as a little-endian word. The build passes the stream's file
 * name and the size.
 */
        .section .payload, "a"
        .global payload_start, unpacked_size_word, unpacked_size_end
payload_start:
        .incbin PAYLOAD_FILE
unpacked_size_word:
        .byte   (UNPACKED_SIZE) & 0xFF, ((UNPACKED_SIZE) >> 8) & 0xFF
        .byte   ((UNPACKED_SIZE) >> 16) & 0xFF, ((UNPACKED_SIZE) >> 24) & 0xFF
unpacked_size_end:
