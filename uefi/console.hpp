// Console output of the UEFI stub: levelled messages on the firmware's text console.
#ifndef ORVANE_UEFI_CONSOLE_HPP
#define ORVANE_UEFI_CONSOLE_HPP

#include "uefi/stub.hpp"

// A message starts with the byte 0x01 and its level digit; it is shown when the
// digit is below console_level. The word after the prefix is part of the text.
#define CONSOLE_ERROR "\x01" "3" "ERROR: "
#define CONSOLE_WARNING "\x01" "4" "WARNING: "
#define CONSOLE_INFO "\x01" "6"
#define CONSOLE_DEBUG "\x01" "7" "DEBUG: "
// A continuation without a level and without the "EFI stub: " prefix.
#define CONSOLE_CONTINUE "\x01" "c"

#pragma GCC visibility push(hidden)

// Returns the formatted length, 0 when the message is not shown, -1 when it was cut
// to 255 bytes.
int32_t console_printf(const char* format, ...);

// Writes a UTF-8 text as it is: no level test, no prefix, no formatting.
void console_write_text(const char* text);

EfiStatus con_out_write_utf16(const char16_t* text);

// Waits for a key press or for the time to run out (EFI_TIMEOUT).
EfiStatus wait_key_or_timeout(uint32_t microseconds, EfiInputKey* key);

#pragma GCC visibility pop

#endif
