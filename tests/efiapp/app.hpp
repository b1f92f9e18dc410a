// The test application's shared pieces: the firmware it runs under, its console
// lines, the words of its load options and the table of scenarios.
#ifndef ORVANE_TESTS_EFIAPP_APP_HPP
#define ORVANE_TESTS_EFIAPP_APP_HPP

#include "uefi/firmware/efi_loaded_image.hpp"
#include "uefi/firmware/efi_system_table.hpp"
#include "tests/efiapp/firmware_extras.hpp"

// Position independent: every global is reached relative to the program counter.
#pragma GCC visibility push(hidden)

namespace efiapp {

// Exit statuses of the QEMU run when the application ends it itself; the test
// kernel's own statuses stay below 32.
constexpr uint32_t exit_image_returned = 64;
constexpr uint32_t exit_setup_failed = 65;

extern EfiSystemTable* firmware;
inline EfiBootServices* boot_services() { return firmware->BootServices; }
inline EfiRuntimeServices* runtime_services() { return firmware->RuntimeServices; }

// One console line "EFIAPP: " + the formatted text + "\n". Knows %s, %u and %X (a
// 32-bit value as 0x and eight upper-case hex digits).
void say(const char* format, ...);

// The words between the scenario name and "--" in the load options.
struct ScenarioArgs {
  static constexpr uint32_t max_words = 16;
  const char* words[max_words];
  uint32_t count;

  // The text after "KEY=" of the first word that starts so, or null.
  const char* value(const char* key) const;
  // A number after "KEY=", decimal or 0x hex; false when the key is absent or its
  // value is no number (a message is printed for the latter).
  bool number(const char* key, uint32_t* out) const;
};

bool parse_number(const char* text, uint32_t* out);
bool text_same(const char* a, const char* b);

// A way of setting up what the firmware alone does not offer. `prepare` runs after
// LoadImage, before StartImage. `undo`, when there is one, puts back what the
// scenario replaced in the firmware's own tables: it runs when the image leaves the
// boot services (our code is gone after that) or when StartImage returns, and makes
// no boot-service call.
struct Scenario {
  const char* name;
  EfiStatus (*prepare)(const ScenarioArgs& args);
  void (*undo)();
};

const Scenario* find_scenario(const char* name);

// The scenarios, each in the file of its subject.
EfiStatus prepare_initrd(const ScenarioArgs& args);
EfiStatus prepare_variables(const ScenarioArgs& args);
void undo_variables();
EfiStatus prepare_seed(const ScenarioArgs& args);
EfiStatus prepare_tcg2(const ScenarioArgs& args);
EfiStatus prepare_graphics(const ScenarioArgs& args);

}  // namespace efiapp

extern "C" [[noreturn]] void efiapp_exit(uint32_t status);

#pragma GCC visibility pop

#endif
