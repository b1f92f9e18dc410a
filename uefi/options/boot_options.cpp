// The boot options on the command line: "--", "nokaslr", "quiet", "noinitrd", "efi"
// with a comma list of items, and "video=efifb:...".
#include <string.h>

#include "uefi/console.hpp"
#include "uefi/options/options.hpp"
#include "uefi/console/text.hpp"

char* skip_blanks(char* text) {
  while (char_is_blank(*text)) text++;
  return text;
}

char* split_param(char* args, char** param, char** value) {
  bool in_quote = false;
  bool quoted = false;
  if (*args == '"') {
    args++;
    in_quote = true;
    quoted = true;
  }

  uint32_t i = 0;
  uint32_t separator = 0;  // an "=" at index 0 is an ordinary byte
  for (; args[i] != 0; i++) {
    if (char_is_blank(args[i]) && !in_quote) break;
    if (separator == 0 && args[i] == '=')
      separator = i;
    else if (args[i] == '"')
      in_quote = !in_quote;
  }

  *param = args;
  if (separator == 0) {
    *value = nullptr;
  } else {
    args[separator] = 0;
    *value = args + separator + 1;
    if (**value == '"') {
      (*value)++;
      if (args[i - 1] == '"') args[i - 1] = 0;
    }
  }
  if (quoted && i > 0 && args[i - 1] == '"') args[i - 1] = 0;

  char* next = args + i;
  if (*next != 0) *next++ = 0;
  return skip_blanks(next);
}

int list_has_item(const char* list, const char* item) {
  uint32_t length = static_cast<uint32_t>(strlen(item));
  for (const char* element = list; *element != 0;) {
    uint32_t k = 0;
    while (k < length && element[k] == item[k]) k++;
    if (k == length && (element[k] == ',' || element[k] == 0)) return 1;
    while (*element != 0 && *element != ',') element++;
    if (*element == ',') element++;
  }
  return 0;
}

namespace {

void apply_efi_items(const char* items) {
  opt_novamap = list_has_item(items, "novamap") ? 1 : 0;
  unused_option_flag = 0;
  if (list_has_item(items, "disable_early_pci_dma")) opt_disable_early_pci_dma = 1;
  if (list_has_item(items, "no_disable_early_pci_dma")) opt_disable_early_pci_dma = 0;
  if (list_has_item(items, "debug")) console_level = 10;
}

// False when the argument ends the options.
bool apply_option(const char* param, const char* value) {
  if (text_equal(param, "--") && value == nullptr) return false;
  if (text_equal(param, "nokaslr")) {
    // Accepted; the placement uses no randomness.
  } else if (text_equal(param, "quiet")) {
    console_level = 4;
  } else if (text_equal(param, "noinitrd")) {
    opt_noinitrd = 1;
  } else if (text_equal(param, "efi")) {
    if (value != nullptr) apply_efi_items(value);
  } else if (text_equal(param, "video")) {
    if (value != nullptr && text_starts_with(value, "efifb:")) parse_efifb_option(value + 6);
  }
  return true;
}

}  // namespace

EfiStatus parse_boot_options(const char* command_line) {
  if (command_line == nullptr) return EFI_SUCCESS;

  // The parser cuts arguments in place, so it works on a copy of its own.
  uint32_t length = text_length_at_most(command_line, command_line_max_bytes);
  void* memory;
  EfiStatus status = boot_services()->AllocatePool(EfiLoaderData, length + 1, &memory);
  if (status != EFI_SUCCESS) return status;
  char* copy = static_cast<char*>(memory);
  memcpy(copy, command_line, length);
  copy[length] = 0;

  for (char* position = skip_blanks(copy); *position != 0;) {
    char* param;
    char* value;
    position = split_param(position, &param, &value);
    if (!apply_option(param, value)) break;
  }

  boot_services()->FreePool(copy);
  return EFI_SUCCESS;
}
