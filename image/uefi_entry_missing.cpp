// Stands in for the firmware road while the image is built without it: the PE
// entry point then refuses to run.
#include <stdint.h>

extern "C" uint32_t uefi_image_entry(void*, void*)
{
    return 0x80000003u; // unsupported
}
