// The stub's formatter. Counts the whole text, stores what fits, and converts 64-bit
// numbers to decimal with multiplications and shifts only (no division routine).
#include "uefi/console/format.hpp"

namespace {

const char hex_digit_table[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                  '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

// A va_list wrapped so that it can be passed by reference on every ABI.
struct ArgList {
  va_list ap;
};

// The largest length the result can report: the text ends where it would pass it.
constexpr uint32_t count_limit = 0x7FFFFFFF;

struct Output {
  char* buffer;
  uint32_t size;
  uint32_t count;  // bytes of the text so far, also those beyond the size

  bool full() const { return count >= count_limit; }
  void put(char c) {
    if (full()) return;
    if (count < size) buffer[count] = c;
    count++;
  }
  // Bytes beyond the size are only counted, so a wide field costs nothing past it.
  void repeat(char c, int32_t times) {
    for (; times > 0 && count < size && !full(); times--) put(c);
    if (times <= 0) return;
    uint32_t room = count_limit - count;
    count += static_cast<uint32_t>(times) < room ? static_cast<uint32_t>(times) : room;
  }
};

enum class Qualifier { none, h, hh, l, ll };

struct ConversionSpec {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  bool zero = false;
  int32_t width = 0;
  int32_t precision = -1;  // -1: absent
  Qualifier qualifier = Qualifier::none;
};

// A decimal number, or "*" for the next argument; 0 (position unchanged) otherwise.
int32_t read_format_int(const char** format, ArgList& args) {
  const char* p = *format;
  if (*p == '*') {
    *format = p + 1;
    return va_arg(args.ap, int);
  }
  uint32_t value = 0;
  while (*p >= '0' && *p <= '9') value = value * 10 + static_cast<uint32_t>(*p++ - '0');
  *format = p;
  return static_cast<int32_t>(value);
}

// Writes m (0 to 9999) as four digits into the four bytes before end.
void put_four_digits(char* end, uint32_t m) {
  for (int place = 1; place <= 3; place++) {
    uint32_t q = (m * 0xCCD) >> 15;  // m / 10, exact up to 16388
    end[-place] = static_cast<char>('0' + (m - 10 * q));
    m = q;
  }
  end[-4] = static_cast<char>('0' + m);
}

// Writes n modulo 10000 as four digits and returns n / 10000 (exact below 1,128,869,999).
uint32_t put_four_digits_mod(char* end, uint32_t n) {
  uint32_t q = static_cast<uint32_t>((static_cast<uint64_t>(n) * 0x346DC5D7u) >> 43);
  put_four_digits(end, n - q * 10000);
  return q;
}

// Decimal digits of v in base-10000 groups built from its four 16-bit limbs.
char* put_decimal_digits(char* end, uint64_t v) {
  uint32_t q0 = static_cast<uint32_t>(v & 0xFFFF);
  uint32_t q1 = static_cast<uint32_t>((v >> 16) & 0xFFFF);
  uint32_t q2 = static_cast<uint32_t>((v >> 32) & 0xFFFF);
  uint32_t q3 = static_cast<uint32_t>(v >> 48);
  uint32_t carry = put_four_digits_mod(end, q0 + 5536 * q1 + 7296 * q2 + 656 * q3);
  carry = put_four_digits_mod(end - 4, 6 * q1 + 9496 * q2 + 7671 * q3 + carry);
  carry = put_four_digits_mod(end - 8, 42 * q2 + 4749 * q3 + carry);
  carry = put_four_digits_mod(end - 12, 281 * q3 + carry);
  put_four_digits(end - 16, carry);
  char* first = end - 20;
  while (first < end && *first == '0') first++;
  return first;
}

char* put_power_of_two_digits(char* end, uint64_t v, unsigned bits, bool lower_case) {
  uint64_t mask = (1u << bits) - 1;
  while (v != 0) {
    char digit = hex_digit_table[v & mask];
    if (lower_case) digit = static_cast<char>(digit | 0x20);
    *--end = digit;
    v >>= bits;
  }
  return end;
}

void put_integer(Output& out, ConversionSpec spec, char letter, uint64_t value) {
  char sign = 0;
  uint64_t magnitude = value;
  if (letter == 'd' || letter == 'i') {
    if (static_cast<int64_t>(value) < 0) {
      sign = '-';
      magnitude = 0 - value;
    } else if (spec.plus) {
      sign = '+';
    } else if (spec.space) {
      sign = ' ';
    }
  }
  if (sign) spec.width--;

  char digits[24];  // 22 octal digits of a 64-bit value at most
  char* end = digits + sizeof(digits);
  char* first = end;
  bool octal = letter == 'o';
  bool hex = letter == 'x' || letter == 'X' || letter == 'p';
  if (magnitude != 0) {
    if (octal)
      first = put_power_of_two_digits(end, magnitude, 3, false);
    else if (hex)
      first = put_power_of_two_digits(end, magnitude, 4, letter != 'X');
    else
      first = put_decimal_digits(end, magnitude);
  }
  int32_t digit_count = static_cast<int32_t>(end - first);

  int32_t precision = spec.precision < 0 ? 1 : spec.precision;
  if (precision < digit_count) precision = digit_count;
  char prefix_letter = 0;
  if (spec.alternate) {
    if (octal && precision == digit_count) precision++;
    if (hex && precision > 0) {
      prefix_letter = letter == 'X' ? 'X' : 'x';
      spec.width -= 2;
    }
  }
  if (spec.zero && precision < spec.width) precision = spec.width;
  // The width may have gone below 0 for sign and prefix; the difference must not.
  int32_t padding = spec.width > precision ? spec.width - precision : 0;

  if (!spec.left) out.repeat(' ', padding);
  if (sign) out.put(sign);
  if (prefix_letter) {
    out.put('0');
    out.put(prefix_letter);
  }
  out.repeat('0', precision - digit_count);
  for (char* d = first; d < end; d++) out.put(*d);
  if (spec.left) out.repeat(' ', padding);
}

bool is_high_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// UTF-8 bytes of the characters of text that fit into the budget.
uint32_t measure_utf16(const char16_t* text, uint32_t budget) {
  uint32_t bytes = 0;
  for (uint32_t i = 0; bytes < budget;) {
    uint32_t unit = text[i];
    if (unit == 0) break;
    uint32_t length = 3;
    uint32_t units = 1;
    if (is_high_surrogate(unit)) {
      // Also refused when exactly three bytes remain, whatever follows.
      if (bytes + 3 >= budget) break;
      if (is_low_surrogate(text[i + 1])) {
        length = 4;
        units = 2;
      }
    } else {
      if (unit < 0x80)
        length = 1;
      else if (unit < 0x800)
        length = 2;
      if (bytes + length > budget) break;
    }
    bytes += length;
    i += units;
  }
  return bytes;
}

// A multi-byte sequence is stored only when it and the final NUL both fit, so the
// buffer never ends in a cut sequence.
void put_utf8_sequence(Output& out, uint32_t code_point) {
  uint8_t bytes[4];
  uint32_t length;
  if (code_point < 0x800) {
    bytes[0] = static_cast<uint8_t>(0xC0 | (code_point >> 6));
    length = 2;
  } else if (code_point < 0x10000) {
    bytes[0] = static_cast<uint8_t>(0xE0 | (code_point >> 12));
    length = 3;
  } else {
    bytes[0] = static_cast<uint8_t>(0xF0 | (code_point >> 18));
    length = 4;
  }
  for (uint32_t k = 1; k < length; k++)
    bytes[k] = static_cast<uint8_t>(0x80 | ((code_point >> (6 * (length - 1 - k))) & 0x3F));

  uint32_t first = out.count;
  if (first < out.size) out.buffer[first] = 0;
  if (length > count_limit - first) {
    out.count = count_limit;
    return;
  }
  if (first + length < out.size)
    for (uint32_t k = 0; k < length; k++) out.buffer[first + k] = static_cast<char>(bytes[k]);
  out.count += length;
}

void put_utf16_as_utf8(Output& out, const char16_t* text, uint32_t bytes) {
  uint32_t made = 0;
  for (uint32_t i = 0; made < bytes && !out.full();) {
    uint32_t unit = text[i++];
    if (unit < 0x80) {
      out.put(static_cast<char>(unit));
      made++;
      continue;
    }
    uint32_t code_point = unit;
    if (is_high_surrogate(unit)) {
      if (is_low_surrogate(text[i])) {
        code_point = 0x10000 + ((unit - 0xD800) << 10) + (text[i] - 0xDC00u);
        i++;
      } else {
        code_point = 0xFFFD;
      }
    } else if (is_low_surrogate(unit)) {
      code_point = 0xFFFD;
    }
    uint32_t before = out.count;
    put_utf8_sequence(out, code_point);
    made += out.count - before;
  }
}

void put_padded_bytes(Output& out, const ConversionSpec& spec, const char* text, uint32_t length) {
  int32_t padding = spec.width - static_cast<int32_t>(length);
  if (!spec.left) out.repeat(' ', padding);
  for (uint32_t k = 0; k < length; k++) out.put(text[k]);
  if (spec.left) out.repeat(' ', padding);
}

void put_padded_utf16(Output& out, const ConversionSpec& spec, const char16_t* text, uint32_t budget) {
  uint32_t length = measure_utf16(text, budget);
  int32_t padding = spec.width - static_cast<int32_t>(length);
  if (!spec.left) out.repeat(' ', padding);
  put_utf16_as_utf8(out, text, length);
  if (spec.left) out.repeat(' ', padding);
}

void put_string(Output& out, const ConversionSpec& spec, ArgList& args) {
  const void* address = va_arg(args.ap, const void*);
  if (address == nullptr) {
    // "(null)" whole or not at all.
    bool whole = spec.precision < 0 || spec.precision > 5;
    put_padded_bytes(out, spec, "(null)", whole ? 6 : 0);
    return;
  }
  if (spec.qualifier == Qualifier::l) {
    uint32_t budget = spec.precision < 0 ? 0x7FFFFFFF : static_cast<uint32_t>(spec.precision);
    put_padded_utf16(out, spec, static_cast<const char16_t*>(address), budget);
    return;
  }
  const char* text = static_cast<const char*>(address);
  uint32_t length = 0;
  while (text[length] != 0 && (spec.precision < 0 || length < static_cast<uint32_t>(spec.precision)))
    length++;
  put_padded_bytes(out, spec, text, length);
}

void put_character(Output& out, const ConversionSpec& spec, ArgList& args) {
  int argument = va_arg(args.ap, int);
  if (spec.qualifier == Qualifier::l) {
    char16_t units[2] = {static_cast<char16_t>(argument & 0xFFFF), 0};
    put_padded_utf16(out, spec, units, 0x7FFFFFFF);
    return;
  }
  char byte = static_cast<char>(argument & 0xFF);
  put_padded_bytes(out, spec, &byte, 1);
}

uint64_t take_signed(Qualifier q, ArgList& args) {
  switch (q) {
    case Qualifier::ll: return static_cast<uint64_t>(va_arg(args.ap, long long));
    case Qualifier::h: return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(va_arg(args.ap, int))));
    case Qualifier::hh: return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(va_arg(args.ap, int))));
    default: return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(va_arg(args.ap, int))));
  }
}

uint64_t take_unsigned(Qualifier q, ArgList& args) {
  switch (q) {
    case Qualifier::ll: return va_arg(args.ap, unsigned long long);
    case Qualifier::h: return static_cast<uint16_t>(va_arg(args.ap, unsigned));
    case Qualifier::hh: return static_cast<uint8_t>(va_arg(args.ap, unsigned));
    default: return static_cast<uint32_t>(va_arg(args.ap, unsigned));
  }
}

// Parses one conversion after its percent sign and produces it. False for a letter
// the formatter does not know, which ends the whole text.
bool convert(Output& out, const char** format, ArgList& args) {
  const char* p = *format;
  ConversionSpec spec;
  for (;; p++) {
    if (*p == '-') spec.left = true;
    else if (*p == '+') spec.plus = true;
    else if (*p == ' ') spec.space = true;
    else if (*p == '#') spec.alternate = true;
    else if (*p == '0') spec.zero = true;
    else break;
  }
  spec.width = read_format_int(&p, args);
  if (spec.width < 0) {
    spec.left = true;
    // The most negative width has no positive counterpart: the widest one stands in.
    spec.width = spec.width == INT32_MIN ? INT32_MAX : -spec.width;
  }
  if (spec.left) spec.zero = false;
  if (*p == '.') {
    p++;
    spec.precision = read_format_int(&p, args);
    if (spec.precision >= 0)
      spec.zero = false;
    else
      spec.precision = -1;
  }
  if (*p == 'h') {
    p++;
    spec.qualifier = Qualifier::h;
    if (*p == 'h') {
      p++;
      spec.qualifier = Qualifier::hh;
    }
  } else if (*p == 'l') {
    p++;
    spec.qualifier = Qualifier::l;
    if (*p == 'l') {
      p++;
      spec.qualifier = Qualifier::ll;
    }
  }

  char letter = *p;
  switch (letter) {
    case 'c':
      put_character(out, spec, args);
      break;
    case 's':
      put_string(out, spec, args);
      break;
    case 'd':
    case 'i':
      put_integer(out, spec, letter, take_signed(spec.qualifier, args));
      break;
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      put_integer(out, spec, letter, take_unsigned(spec.qualifier, args));
      break;
    case 'p': {
      uint32_t value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(va_arg(args.ap, void*)));
      if (spec.precision < 0) spec.precision = 8;
      put_integer(out, spec, letter, value);
      break;
    }
    default:
      return false;
  }
  *format = p + 1;
  return true;
}

}  // namespace

int32_t format_vsnprintf(char* buffer, uint32_t size, const char* format, va_list ap) {
  Output out{buffer, size, 0};
  ArgList args;
  va_copy(args.ap, ap);
  const char* p = format;
  while (*p != 0 && !out.full()) {
    if (*p != '%') {
      out.put(*p++);
    } else if (p[1] == '%') {
      out.put('%');
      p += 2;
    } else {
      p++;
      if (!convert(out, &p, args)) break;
    }
  }
  va_end(args.ap);
  if (size != 0) buffer[out.count < size ? out.count : size - 1] = 0;
  return static_cast<int32_t>(out.count);
}

int32_t format_snprintf(char* buffer, uint32_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t count = format_vsnprintf(buffer, size, format, args);
  va_end(args);
  return count;
}
