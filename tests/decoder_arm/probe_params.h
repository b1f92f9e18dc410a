/*
 * Where the host test places a stream and its settings for the decoder probe, and
 * where the probe keeps its arena and output (QEMU's virt machine, 1 GiB of RAM).
 */
#ifndef ORVANE_TESTS_DECODER_ARM_PROBE_PARAMS_H
#define ORVANE_TESTS_DECODER_ARM_PROBE_PARAMS_H

#define PROBE_LOAD_ADDRESS     0x40010000  /* the probe itself */
#define PROBE_STACK_TOP        0x43F00000
#define PROBE_PARAMS_ADDRESS   0x43FFFF00  /* words: stream length, input slice, output slice */
#define PROBE_INPUT_ADDRESS    0x44000000  /* the stream, up to 64 MiB */
#define PROBE_ARENA_ADDRESS    0x48000000  /* 64 KiB and the multi-call dictionary */
#define PROBE_ARENA_SIZE       0x01010000
#define PROBE_DICT_MAX         0x01000000
#define PROBE_OUTPUT_ADDRESS   0x50000000  /* single-call output */
#define PROBE_OUTPUT_SIZE      0x20000000
#define PROBE_SLICE_ADDRESS    0x4C000000  /* multi-call output slice */

#endif
