// Number readers over the command line's text: plain numbers, lists with ranges and
// sizes with a binary suffix.
#include "uefi/options/options.hpp"

namespace {

// The digit's value, or 16 or more when the byte is no digit of any base up to 16.
uint32_t digit_value(char c) {
  uint8_t cls = char_class(c);
  if (cls & char_digit) return static_cast<uint32_t>(c - '0');
  if (cls & char_hex_letter) return static_cast<uint32_t>((c | 0x20) - 'a' + 10);
  return 16;
}

}  // namespace

uint64_t parse_unsigned(const char* text, const char** end) { return parse_unsigned_in_base(text, end, 0); }

uint64_t parse_unsigned_in_base(const char* text, const char** end, uint32_t base) {
  if (base != 0) {
    // A fixed base takes no prefix.
  } else if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && digit_value(text[2]) < 16) {
    base = 16;
    text += 2;
  } else if (text[0] == '0') {
    base = 8;
  } else {
    base = 10;
  }
  uint64_t value = 0;
  for (uint32_t digit; (digit = digit_value(*text)) < base; text++) value = value * base + digit;
  if (end != nullptr) *end = text;
  return value;
}

int32_t parse_signed(const char* text, const char** end) {
  if (*text == '-')
    return static_cast<int32_t>(0u - static_cast<uint32_t>(parse_unsigned(text + 1, end)));
  return static_cast<int32_t>(static_cast<uint32_t>(parse_unsigned(text, end)));
}

int take_int_item(char** position, int32_t* result) {
  if (position == nullptr || *position == nullptr || **position == 0) return 0;
  char* text = *position;
  bool negative = *text == '-';
  if (negative) text++;
  const char* end;
  uint32_t low = static_cast<uint32_t>(parse_unsigned(text, &end));
  if (result != nullptr) *result = static_cast<int32_t>(negative ? 0u - low : low);
  if (end == text) return 0;
  *position = const_cast<char*>(end);
  if (**position == ',') {
    (*position)++;
    return 2;
  }
  return **position == '-' ? 3 : 1;
}

char* take_int_list(char* text, int32_t capacity, int32_t* values) {
  // Counting in 64 bits: a wide range must not overflow the index.
  int64_t i = 1;
  while (capacity == 0 || i < capacity) {
    int32_t* slot = capacity == 0 ? &values[0] : &values[i];
    int kind = take_int_item(&text, slot);
    if (kind == 0) break;
    if (kind != 3) {
      i++;
      if (kind == 1) break;
      continue;
    }
    int64_t first = *slot;
    text++;  // the minus between the two ends of the range
    int64_t last = parse_signed(text, nullptr);
    if (last < first) break;
    if (capacity != 0) {
      int64_t room = capacity - i;
      for (int64_t k = 0; k < last - first && k < room; k++)
        values[i + k] = static_cast<int32_t>(first + k);
    }
    i += last - first;
  }
  values[0] = static_cast<int32_t>(i - 1);
  return text;
}

uint64_t parse_size_with_suffix(const char* text, const char** end) {
  const char* after;
  uint64_t value = parse_unsigned(text, &after);
  unsigned shift = 0;
  switch (*after | 0x20) {
    case 'k': shift = 10; break;
    case 'm': shift = 20; break;
    case 'g': shift = 30; break;
    case 't': shift = 40; break;
    case 'p': shift = 50; break;
    case 'e': shift = 60; break;
    default: break;
  }
  if (shift != 0) {
    value <<= shift;
    after++;
  }
  if (end != nullptr) *end = after;
  return value;
}

int unused_flag_query() { return unused_option_flag == 0 ? 1 : 0; }
