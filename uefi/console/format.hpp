// The stub's own formatter: integers, characters and strings (8-bit and UTF-16),
// without allocation and without division.
#ifndef ORVANE_UEFI_FORMAT_HPP
#define ORVANE_UEFI_FORMAT_HPP

#include <stdarg.h>
#include <stdint.h>

#pragma GCC visibility push(hidden)

// Writes at most size bytes (the text cut at size - 1 and NUL-terminated; nothing at
// all for size 0) and returns the length of the whole text. A text longer than
// 2147483647 bytes ends there, and that length is returned.
int32_t format_vsnprintf(char* buffer, uint32_t size, const char* format, va_list args);
int32_t format_snprintf(char* buffer, uint32_t size, const char* format, ...);

#pragma GCC visibility pop

#endif
