// The simple text protocols of the firmware console (ConOut and ConIn).
#ifndef ORVANE_UEFI_EFI_CONSOLE_PROTOCOLS_HPP
#define ORVANE_UEFI_EFI_CONSOLE_PROTOCOLS_HPP

#include "uefi/firmware/efi_types.hpp"

struct EfiInputKey {
  uint16_t ScanCode;
  char16_t UnicodeChar;
};

struct EfiSimpleTextInputProtocol {
  EfiUnusedService Reset;
  EfiStatus (*ReadKeyStroke)(EfiSimpleTextInputProtocol* This, EfiInputKey* Key);
  EfiEvent WaitForKey;
};

struct EfiSimpleTextOutputProtocol {
  EfiUnusedService Reset;
  EfiStatus (*OutputString)(EfiSimpleTextOutputProtocol* This, const char16_t* String);
  EfiUnusedService TestString;
  EfiUnusedService QueryMode;
  EfiUnusedService SetMode;
  EfiUnusedService SetAttribute;
  EfiUnusedService ClearScreen;
  EfiUnusedService SetCursorPosition;
  EfiUnusedService EnableCursor;
  void* Mode;
};

#if defined(__arm__)
static_assert(sizeof(EfiInputKey) == 4, "EFI_INPUT_KEY layout");
static_assert(offsetof(EfiSimpleTextInputProtocol, WaitForKey) == 8, "EFI_SIMPLE_TEXT_INPUT_PROTOCOL layout");
static_assert(offsetof(EfiSimpleTextOutputProtocol, OutputString) == 4, "EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL layout");
static_assert(sizeof(EfiSimpleTextOutputProtocol) == 40, "EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL layout");
#endif

#endif
