// The character classes of the Latin-1 bytes, built at compile time from their ranges.
#include "uefi/options/options.hpp"

namespace {

// ORs the bits into the entries from first to last inclusive, so overlapping ranges add up in any
// order: 0x41 ends as char_upper | char_hex_letter.
constexpr void mark(CharClassTable& table, unsigned first, unsigned last, uint8_t bits) {
  for (unsigned c = first; c <= last; c++) table.entry[c] = static_cast<uint8_t>(table.entry[c] | bits);
}

constexpr CharClassTable build_char_classes() {
  CharClassTable table{};
  mark(table, 0x41, 0x5A, char_upper);
  // Stops before 0xD7, the multiplication sign, which is marked as punctuation; 0xF7, the division
  // sign, splits the lower-case range in the same way.
  mark(table, 0xC0, 0xD6, char_upper);
  mark(table, 0xD8, 0xDE, char_upper);
  mark(table, 0x61, 0x7A, char_lower);
  mark(table, 0xDF, 0xF6, char_lower);
  mark(table, 0xF8, 0xFF, char_lower);
  mark(table, 0x30, 0x39, char_digit);
  mark(table, 0x00, 0x1F, char_control);
  mark(table, 0x7F, 0x7F, char_control);
  mark(table, 0x21, 0x2F, char_punct);
  mark(table, 0x3A, 0x40, char_punct);
  mark(table, 0x5B, 0x60, char_punct);
  mark(table, 0x7B, 0x7E, char_punct);
  mark(table, 0xA1, 0xBF, char_punct);
  mark(table, 0xD7, 0xD7, char_punct);
  mark(table, 0xF7, 0xF7, char_punct);
  // These five keep char_control as well, while 0x80 to 0x9F fall in no range and get no class.
  mark(table, 0x09, 0x0D, char_space);
  mark(table, 0x20, 0x20, char_space | char_hard_space);
  mark(table, 0xA0, 0xA0, char_space | char_hard_space);
  // Letters only, so a test for hex digits has to accept char_digit too.
  mark(table, 0x41, 0x46, char_hex_letter);
  mark(table, 0x61, 0x66, char_hex_letter);
  return table;
}

}  // namespace

constexpr CharClassTable char_class_table = build_char_classes();
