// The application's own relocation: it is linked at 0 as a position-independent
// executable, and the firmware loads it anywhere without relocating it (there is no
// base-relocation directory). Every pointer stored in its data is a link address
// with an R_ARM_RELATIVE entry; the load address is added once, at entry, before
// anything reads those pointers. This file reaches its symbols pc-relative only.
#include <stdint.h>

#pragma GCC visibility push(hidden)
extern "C" {
extern char __image_start[];
extern const uint32_t __rel_dyn_start[];
extern const uint32_t __rel_dyn_end[];
}
#pragma GCC visibility pop

namespace {
constexpr uint32_t r_arm_relative = 23;
// The linker marks the PE header's size words too; they are numbers for the
// firmware's loader and stay as they are.
constexpr uint32_t header_bytes = 0x1000;
}

extern "C" __attribute__((visibility("hidden"))) void efiapp_relocate() {
  const uintptr_t base = reinterpret_cast<uintptr_t>(__image_start);
  for (const uint32_t* entry = __rel_dyn_start; entry < __rel_dyn_end; entry += 2) {
    if ((entry[1] & 0xFF) != r_arm_relative || entry[0] < header_bytes) continue;
    *reinterpret_cast<uint32_t*>(base + entry[0]) += base;
  }
}
