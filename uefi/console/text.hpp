// Small string tests of the stub (the image has no hosted string library beyond the
// memory and length routines).
#ifndef ORVANE_UEFI_TEXT_HPP
#define ORVANE_UEFI_TEXT_HPP

#include <stdint.h>

inline bool text_equal(const char* a, const char* b) {
  while (*a != 0 && *a == *b) {
    a++;
    b++;
  }
  return *a == *b;
}

// Bytes before the NUL, at most limit.
inline uint32_t text_length_at_most(const char* text, uint32_t limit) {
  uint32_t length = 0;
  while (length < limit && text[length] != 0) length++;
  return length;
}

// True when text begins with prefix; reads no byte of text past its NUL.
inline bool text_starts_with(const char* text, const char* prefix) {
  for (; *prefix != 0; text++, prefix++)
    if (*text != *prefix) return false;
  return true;
}

// True when needle occurs anywhere in text.
inline bool text_contains(const char* text, const char* needle) {
  for (; *text != 0; text++)
    if (text_starts_with(text, needle)) return true;
  return *needle == 0;
}

#endif
