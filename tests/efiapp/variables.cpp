// Replacement answers of GetVariable for the secure-boot state, which the firmware
// here cannot be brought into. Each word NAME=VALUE sets one variable's answer:
//   NAME    SecureBoot, SetupMode (global variables) or MokSBStateRT (the shim's)
//   VALUE   missing (EFI_NOT_FOUND), error (EFI_DEVICE_ERROR), or the bytes in hex
//           ("01", "0100" for two bytes), with "/nv" for a non-volatile variable
// Variables not named are the firmware's own. Every answered read is printed as one
// line, so a test sees which variables the image read and how.
#include "tests/efiapp/app.hpp"

namespace efiapp {
namespace {

constexpr uint32_t max_value_bytes = 8;

enum class Answer { firmware, missing, error, value };

struct Variable {
  const char* name;
  const EfiGuid* vendor;
  Answer answer;
  uint32_t attributes;
  uint32_t size;
  uint8_t bytes[max_value_bytes];
};

Variable variables[] = {
    {"SecureBoot", &EFI_GLOBAL_VARIABLE, Answer::firmware, 0, 0, {}},
    {"SetupMode", &EFI_GLOBAL_VARIABLE, Answer::firmware, 0, 0, {}},
    {"MokSBStateRT", &mok_state_vendor_guid, Answer::firmware, 0, 0, {}},
};

using GetVariableService = decltype(EfiRuntimeServices::GetVariable);
GetVariableService firmware_get_variable;

bool same_guid(const EfiGuid* a, const EfiGuid* b) {
  const uint8_t* x = reinterpret_cast<const uint8_t*>(a);
  const uint8_t* y = reinterpret_cast<const uint8_t*>(b);
  for (uint32_t i = 0; i < sizeof(EfiGuid); i++)
    if (x[i] != y[i]) return false;
  return true;
}

bool same_name(const char16_t* wide, const char* name) {
  for (; *name != 0; wide++, name++)
    if (*wide != static_cast<char16_t>(*name)) return false;
  return *wide == 0;
}

EfiStatus answer_variable(const char16_t* name, const EfiGuid* vendor, uint32_t* attributes, EfiUintn* data_size,
                          void* data) {
  for (const Variable& v : variables) {
    if (v.answer == Answer::firmware || name == nullptr || vendor == nullptr || !same_name(name, v.name) ||
        !same_guid(vendor, v.vendor))
      continue;
    say("GetVariable %s size=%X attributes=%s", v.name, data_size == nullptr ? 0u : static_cast<uint32_t>(*data_size),
        attributes == nullptr ? "no" : "yes");
    if (v.answer == Answer::missing) return EFI_NOT_FOUND;
    if (v.answer == Answer::error) return EFI_DEVICE_ERROR;
    if (data_size == nullptr) return EFI_INVALID_PARAMETER;
    if (attributes != nullptr) *attributes = v.attributes;
    if (*data_size < v.size) {
      *data_size = v.size;
      return EFI_BUFFER_TOO_SMALL;
    }
    if (data == nullptr) return EFI_INVALID_PARAMETER;
    for (uint32_t i = 0; i < v.size; i++) static_cast<uint8_t*>(data)[i] = v.bytes[i];
    *data_size = v.size;
    return EFI_SUCCESS;
  }
  return firmware_get_variable(name, vendor, attributes, data_size, data);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parse_value(const char* text, Variable& v) {
  if (text_same(text, "missing")) {
    v.answer = Answer::missing;
    return true;
  }
  if (text_same(text, "error")) {
    v.answer = Answer::error;
    return true;
  }
  v.answer = Answer::value;
  v.attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  v.size = 0;
  for (; *text != 0 && *text != '/'; text += 2) {
    const int high = hex_digit(text[0]);
    const int low = high < 0 ? -1 : hex_digit(text[1]);
    if (low < 0 || v.size == max_value_bytes) return false;
    v.bytes[v.size++] = static_cast<uint8_t>(high * 16 + low);
  }
  if (*text == 0) return v.size > 0;
  if (!text_same(text, "/nv") || v.size == 0) return false;
  v.attributes |= EFI_VARIABLE_NON_VOLATILE;
  return true;
}

// The text after "NAME=" when the word starts so, else null.
const char* word_value(const char* word, const char* name) {
  for (; *name != 0; word++, name++)
    if (*word != *name) return nullptr;
  return *word == '=' ? word + 1 : nullptr;
}

}  // namespace

EfiStatus prepare_variables(const ScenarioArgs& args) {
  for (uint32_t i = 0; i < args.count; i++) {
    Variable* named = nullptr;
    const char* text = nullptr;
    for (Variable& v : variables) {
      text = word_value(args.words[i], v.name);
      if (text != nullptr) {
        named = &v;
        break;
      }
    }
    if (named == nullptr || !parse_value(text, *named)) {
      say("ERROR: %s is no variable answer", args.words[i]);
      return EFI_INVALID_PARAMETER;
    }
  }
  EfiRuntimeServices* rt = runtime_services();
  firmware_get_variable = rt->GetVariable;
  rt->GetVariable = answer_variable;
  return EFI_SUCCESS;
}

void undo_variables() {
  if (firmware_get_variable != nullptr) runtime_services()->GetVariable = firmware_get_variable;
}

}  // namespace efiapp
