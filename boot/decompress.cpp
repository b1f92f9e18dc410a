// The one hand-over from the boot road to the unpack step.
#include <stdint.h>

#include "boot/halt.hpp"
#include "unpack/unpack.hpp"

// Placed by the build around the payload; reached through the address table.
extern "C" const uint8_t payload_start[];
extern "C" const uint8_t unpacked_size_end[];

extern "C" void decompress_payload(uint8_t* destination, uint8_t* arena_first, uint8_t* arena_end)
{
    arena_start = reinterpret_cast<uintptr_t>(arena_first);
    arena_limit = reinterpret_cast<uintptr_t>(arena_end);

    boot_console_write("Uncompressing Orvane...");
    // The input runs to the end of the size word; the decoder stops at the footer.
    const uint32_t length = static_cast<uint32_t>(unpacked_size_end - payload_start);
    int32_t result = decompress_xz_buffer(payload_start, length, destination, halt_with_message);
    if (result != 0)
        halt_with_message("decompressor returned an error");
    boot_console_write(" done, booting the kernel.\n");
}
