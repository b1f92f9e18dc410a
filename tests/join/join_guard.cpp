// Proves that code compiled as the device-tree library is (position-independent,
// its guard reached through the address table) reads the real guard while the
// firmware road runs, before the one fix-up of the table, and that detaching puts
// the slot back to its link address so that the fix-up moves it exactly once.
#include <stdint.h>

#include "boot/handoff.hpp"

extern "C" {
extern uint32_t __stack_chk_guard;           // through its address-table slot
uintptr_t join_test_guard_run_address(void); // from the program counter
int join_test_check_guard(void);
}

namespace {

constexpr uint32_t expected_guard = 0x7A3D5C91;

// Kept opaque to the optimiser so the slot is read afresh by each call.
__attribute__((noipa)) uintptr_t guard_slot() { return reinterpret_cast<uintptr_t>(&__stack_chk_guard); }
__attribute__((noipa)) uint32_t guard_through_slot() { return __stack_chk_guard; }

} // namespace

extern "C" int join_test_check_guard(void)
{
    const uintptr_t run = join_test_guard_run_address();
    const uintptr_t link = guard_slot(); // the table is not fixed up yet
    if (link == run)
        return 1; // loaded at its link address: the test would prove nothing
    fdt_guard_attach();
    if (guard_slot() != run || guard_through_slot() != expected_guard)
        return 2;
    fdt_guard_detach();
    if (guard_slot() != link)
        return 3;
    return 0;
}
