// The fixture of the stub's host tests: a fresh fake firmware and the stub's flags at
// their initial values for every test; misuse of the firmware fails the test.
#ifndef ORVANE_TESTS_UEFI_UEFI_TEST_HPP
#define ORVANE_TESTS_UEFI_UEFI_TEST_HPP

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fakes/fake_firmware.hpp"
#include "fakes/stub_hooks.hpp"

class UefiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_stub_options();
    system_table_ref = &fw.system_table;
  }
  void TearDown() override {
    for (const std::string& v : fw.violations) ADD_FAILURE() << "firmware misuse: " << v;
  }

  FakeFirmware fw;
};

// Bytes as a string, for comparing formatted texts that hold NULs or UTF-8.
inline std::string bytes_of(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// Names of parameterised cases, so that a listing or a failure says which case it
// is. Test names hold only letters, digits and '_'.

// A description in words: every run of other characters becomes one '_'.
inline std::string prose_name(const std::string& text) {
  std::string name;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)))
      name += c;
    else if (!name.empty() && name.back() != '_')
      name += '_';
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name.empty() ? "empty" : name;
}

namespace case_name_detail {

inline const char* word_for(uint32_t c) {
  switch (c) {
    case ' ': return "space";
    case '\t': return "tab";
    case '\r': return "cr";
    case '\n': return "lf";
    case '=': return "eq";
    case ',': return "comma";
    case '"': return "quote";
    case '-': return "minus";
    case '+': return "plus";
    case '#': return "hash";
    case '.': return "dot";
    case '*': return "star";
    case '|': return "bar";
    case '%': return "pct";
    case '/': return "slash";
    case ':': return "colon";
    case '!': return "bang";
    default: return nullptr;
  }
}

// Letters, digits and '_' as they are, other ASCII as a word, anything else as
// its code in hexadecimal after the prefix ("x" for bytes, "u" for UTF-16 units).
template <typename Unit>
std::string spell(const std::basic_string<Unit>& text, const char* prefix, int hex_digits) {
  std::string name;
  auto separate = [&] {
    if (!name.empty() && name.back() != '_') name += '_';
  };
  for (size_t i = 0; i < text.size();) {
    const uint32_t c = static_cast<uint32_t>(text[i]) & (hex_digits == 2 ? 0xFF : 0xFFFF);
    size_t run = 1;
    while (i + run < text.size() && text[i + run] == text[i]) run++;
    const bool plain = c < 0x80 && (std::isalnum(static_cast<int>(c)) || c == '_');
    std::string token;
    if (plain) {
      token = std::string(1, static_cast<char>(c));
    } else if (const char* word = word_for(c)) {
      token = word;
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "%s%0*X", prefix, hex_digits, static_cast<unsigned>(c));
      token = code;
    }
    if (run >= 8 && !(c >= '0' && c <= '9')) {
      separate();
      name += token + "_x" + std::to_string(run) + "_";
      i += run;
      continue;
    }
    if (!plain) separate();
    name += token;
    if (!plain) name += '_';
    i++;
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name.empty() ? "empty" : name;
}

}  // namespace case_name_detail

// A literal text (a command line, a format) spelled out so that every character
// counts: "efi=debug,novamap" reads efi_eq_debug_comma_novamap, a run of eight or
// more of one character other than a digit is counted ("aaaaaaaa" reads a_x8), ""
// reads empty.
inline std::string case_name(const std::string& text) { return case_name_detail::spell(text, "x", 2); }
inline std::string case_name(const std::u16string& text) { return case_name_detail::spell(text, "u", 4); }

// A value in hexadecimal, at least eight digits.
inline std::string hex_name(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%08llX", static_cast<unsigned long long>(value));
  return text;
}

#endif
