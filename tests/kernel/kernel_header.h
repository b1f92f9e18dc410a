/*
 * The test kernel's stamp: three words right after its first instruction, written by
 * the host tool orvane-testkernel and checked by the kernel on every boot.
 *
 *   0x00  b kernel_entry
 *   0x04  magic "OVTK"
 *   0x08  stamped size: the length of the kernel file in bytes
 *   0x0C  CRC32 of the file, computed with this word taken as zero
 *
 * Usable from .S files and from C++.
 */
#ifndef ORVANE_TESTS_KERNEL_HEADER_H
#define ORVANE_TESTS_KERNEL_HEADER_H

#define KERNEL_MAGIC         0x4B54564F /* "OVTK" read little endian */
#define KERNEL_MAGIC_OFFSET  0x04
#define KERNEL_SIZE_OFFSET   0x08
#define KERNEL_CRC_OFFSET    0x0C
#define KERNEL_HEADER_END    0x10

/* The stack lives right above the kernel's last byte: the memory the kernel needs
 * beyond its image. */
#define KERNEL_STACK_SIZE    0x4000

#endif
