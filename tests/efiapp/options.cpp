// The application's load options: "[NAME.efi] SCENARIO [ARG...] [-- IMAGE COMMAND LINE]".
// The shell passes the whole command line, the program's own name first; QEMU's
// -append passes only what follows -kernel.
#include "tests/efiapp/options.hpp"

namespace efiapp {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with_efi(const char* word, uint32_t length) {
  return length >= 4 && word[length - 4] == '.' && lower(word[length - 3]) == 'e' &&
         lower(word[length - 2]) == 'f' && lower(word[length - 1]) == 'i';
}

}  // namespace

bool text_same(const char* a, const char* b) {
  while (*a != 0 && *a == *b) {
    a++;
    b++;
  }
  return *a == *b;
}

bool parse_number(const char* text, uint32_t* out) {
  uint32_t value = 0, base = 10;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text += 2;
  }
  if (*text == 0) return false;
  for (; *text != 0; text++) {
    uint32_t digit;
    const char c = lower(*text);
    if (c >= '0' && c <= '9')
      digit = static_cast<uint32_t>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = static_cast<uint32_t>(c - 'a' + 10);
    else
      return false;
    if (value > (0xFFFFFFFFu - digit) / base) return false;
    value = value * base + digit;
  }
  *out = value;
  return true;
}

const char* ScenarioArgs::value(const char* key) const {
  for (uint32_t i = 0; i < count; i++) {
    const char* w = words[i];
    const char* k = key;
    while (*k != 0 && *w == *k) {
      w++;
      k++;
    }
    if (*k == 0 && *w == '=') return w + 1;
  }
  return nullptr;
}

bool ScenarioArgs::number(const char* key, uint32_t* out) const {
  const char* text = value(key);
  if (text == nullptr) return false;
  if (parse_number(text, out)) return true;
  say("ERROR: %s=%s is no number", key, text);
  return false;
}

bool parse_app_options(const EfiLoadedImageProtocol* self, AppOptions* options) {
  // The options as 8-bit text: UTF-16 units above 0x7F become '?'.
  const char16_t* units = static_cast<const char16_t*>(self->LoadOptions);
  uint32_t count = units == nullptr ? 0 : self->LoadOptionsSize / 2;
  if (count > AppOptions::max_text) count = AppOptions::max_text;
  uint32_t length = 0;
  while (length < count && units[length] != 0) {
    options->text[length] = units[length] < 0x80 ? static_cast<char>(units[length]) : '?';
    length++;
  }
  options->text[length] = 0;

  options->scenario = "plain";
  options->args.count = 0;
  options->image_command_line = nullptr;

  char* p = options->text;
  bool at_start = true, have_scenario = false;
  while (true) {
    while (is_space(*p)) p++;
    if (*p == 0) break;
    char* word = p;
    while (*p != 0 && !is_space(*p)) p++;
    const uint32_t word_length = static_cast<uint32_t>(p - word);
    const bool last = *p == 0;
    if (word_length == 2 && word[0] == '-' && word[1] == '-') {
      // The image's command line is the rest, as written, after one separator.
      options->image_command_line = last ? p : p + 1;
      break;
    }
    if (!last) *p++ = 0;
    const bool own_name = at_start && ends_with_efi(word, word_length);
    at_start = false;
    if (own_name) continue;
    if (!have_scenario) {
      options->scenario = word;
      have_scenario = true;
    } else if (options->args.count < ScenarioArgs::max_words) {
      options->args.words[options->args.count++] = word;
    } else {
      say("ERROR: more than %u scenario words", ScenarioArgs::max_words);
      return false;
    }
    if (last) break;
  }
  return true;
}

}  // namespace efiapp
