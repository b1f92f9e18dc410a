// A global reached through the address table that the boot road does not expect.
#include <stdint.h>

extern "C" {
uint32_t bad_got_counter;
uint32_t bad_got_bump() { return ++bad_got_counter; }
}
