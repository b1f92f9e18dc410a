// What the compiler's and the device-tree library's code expect of a run-time
// library: the stack guard and the failure routines of division and guard checks.
#include <stdint.h>

#include "boot/halt.hpp"

extern "C" {

// Compared by the device-tree library's stack-protected functions. It lies in the
// initialised data so that it has its value from the first instruction on.
__attribute__((used)) uint32_t __stack_chk_guard = 0x7A3D5C91;

[[noreturn]] void __stack_chk_fail(void) { halt_stack_guard(); }

// Where the run-time integer division routines go when the divisor is 0.
[[noreturn]] void __aeabi_idiv0(void) { halt_div_by_zero(); }
[[noreturn]] void __aeabi_ldiv0(void) { halt_div_by_zero(); }

}
