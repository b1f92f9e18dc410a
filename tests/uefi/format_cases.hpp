// Formatter cases whose result depends on how the argument list is laid out: 64-bit
// values alone, after 32-bit ones and after widths and precisions taken from the
// list. The host test runs them, and so does a bare program on the target, where a
// 64-bit argument after an odd number of 32-bit slots skips one (the ARM procedure-
// call standard's layout) and the first one skips r3.
#ifndef ORVANE_TESTS_UEFI_FORMAT_CASES_HPP
#define ORVANE_TESTS_UEFI_FORMAT_CASES_HPP

#include <stdint.h>

#include "uefi/console/format.hpp"

struct FormatCase {
  const char* format;
  const char* expected;
  int32_t (*print)(char* buffer, uint32_t size);  // format_snprintf with the case's arguments
};

#define FORMAT_CASE(expected, format, ...) \
  FormatCase{format, expected, [](char* b, uint32_t n) { return format_snprintf(b, n, format, __VA_ARGS__); }}

inline constexpr long long most_negative_ll = -0x7FFFFFFFFFFFFFFFll - 1;

inline constexpr FormatCase format_argument_cases[] = {
    // One 64-bit argument, first in the list.
    FORMAT_CASE("-9223372036854775808", "%lld", most_negative_ll),
    FORMAT_CASE("18446744073709551615", "%llu", ~0ull),
    FORMAT_CASE("123456789", "%llx", 0x123456789ull),
    FORMAT_CASE("FEDCBA9876543210", "%llX", 0xFEDCBA9876543210ull),
    FORMAT_CASE("1777777777777777777777", "%llo", ~0ull),
    FORMAT_CASE("0", "%lld", 0ll),
    FORMAT_CASE("10000000000000000000", "%llu", 10000000000000000000ull),
    FORMAT_CASE("281474976710655", "%llu", 0xFFFFFFFFFFFFull),
    FORMAT_CASE("281470681808895", "%llu", 0x0000FFFF0000FFFFull),

    // After an odd number of 32-bit slots the 64-bit value starts one slot later.
    FORMAT_CASE("1 1122334455667788 3", "%d %llx %d", 1, 0x1122334455667788ull, 3),
    FORMAT_CASE("1 2 3 1122334455667788 4", "%d %d %d %llx %d", 1, 2, 3, 0x1122334455667788ull, 4),
    FORMAT_CASE("a -1 ffffffffffffffff", "%c %d %llx", 'a', -1, ~0ull),
    FORMAT_CASE("ab 1122334455667788", "%s %llx", "ab", 0x1122334455667788ull),
    FORMAT_CASE("00001234 5566778899aabbcc", "%p %llx", reinterpret_cast<void*>(0x1234), 0x5566778899AABBCCull),
    FORMAT_CASE("-5 10000000000000000000", "%hd %llu", 0x1FFFB, 10000000000000000000ull),
    FORMAT_CASE("    1122334455667788|", "%*llx|", 20, 0x1122334455667788ull),
    FORMAT_CASE("00000000000000000042", "%.*lld", 20, 42ll),

    // After an even number the pair follows directly.
    FORMAT_CASE("1 2 1122334455667788", "%d %d %llx", 1, 2, 0x1122334455667788ull),
    FORMAT_CASE("  00042|", "%*.*lld|", 7, 5, 42ll),
    FORMAT_CASE("1122334455667788 99aabbccddeeff00", "%llx %llx", 0x1122334455667788ull, 0x99AABBCCDDEEFF00ull),

    // Mixed along a long list, most of it on the stack.
    FORMAT_CASE("1 -9223372036854775808 2 18446744073709551615 3 4 5 6 fedcba9876543210 7",
                "%d %lld %d %llu %d %d %d %d %llx %d", 1, most_negative_ll, 2, ~0ull, 3, 4, 5, 6,
                0xFEDCBA9876543210ull, 7),
};

#endif
