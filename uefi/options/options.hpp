// The command line from the load options, and the boot options that steer the stub.
#ifndef ORVANE_UEFI_OPTIONS_HPP
#define ORVANE_UEFI_OPTIONS_HPP

#include "uefi/stub.hpp"

#pragma GCC visibility push(hidden)

// Class bits of char_class_table, one entry per Latin-1 byte.
constexpr uint8_t char_upper = 0x01;
constexpr uint8_t char_lower = 0x02;
constexpr uint8_t char_digit = 0x04;
constexpr uint8_t char_control = 0x08;
constexpr uint8_t char_punct = 0x10;
constexpr uint8_t char_space = 0x20;
constexpr uint8_t char_hex_letter = 0x40;
constexpr uint8_t char_hard_space = 0x80;

struct CharClassTable {
  uint8_t entry[256];
};
extern const CharClassTable char_class_table;

inline uint8_t char_class(char c) { return char_class_table.entry[static_cast<uint8_t>(c)]; }
inline bool char_is_blank(char c) { return char_class(c) & char_space; }

// The longest command line, without its NUL.
constexpr uint32_t command_line_max_bytes = 1023;

// The load options as a NUL-terminated UTF-8 command line in pool memory, its size
// with the NUL in *size; null (size not written) when pool memory runs out.
char* convert_load_options(const EfiLoadedImageProtocol* image, uint32_t* size);

// Sets the option flags from the command line (null: nothing to parse). Fails only
// when pool memory for the parser's copy runs out; no flag is changed then.
EfiStatus parse_boot_options(const char* command_line);

char* skip_blanks(char* text);
// Cuts the argument at args out of the text in place; value is null when it has no
// "=". Returns the start of the next argument.
char* split_param(char* args, char** param, char** value);
// 1 when an element of the comma-separated list equals item.
int list_has_item(const char* list, const char* item);

// Records the graphics request of "video=efifb:..."; keeps nothing of the text.
void parse_efifb_option(const char* option);

// Number readers: automatic base ("0x" hexadecimal, leading "0" octal), no sign, no
// overflow test. end (when given) receives the first byte that is no digit.
uint64_t parse_unsigned(const char* text, const char** end);
// The same in a fixed base from 2 to 16 (0: automatic, as above).
uint64_t parse_unsigned_in_base(const char* text, const char** end, uint32_t base);
int32_t parse_signed(const char* text, const char** end);
// One item of a list of numbers: 0 none, 1 the last, 2 more follow, 3 a range starts.
int take_int_item(char** position, int32_t* result);
// Numbers and ranges "1-4,9" into values[1..n-1], their count into values[0].
char* take_int_list(char* text, int32_t capacity, int32_t* values);
uint64_t parse_size_with_suffix(const char* text, const char** end);
int unused_flag_query();

#pragma GCC visibility pop

#endif
