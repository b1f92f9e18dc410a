// The table of scenarios. A new one is a prepare function (and an undo, when it
// replaces something in the firmware's own tables) in a file of its subject and a
// row here; the system tests name it in the application's load options.
#include "tests/efiapp/app.hpp"

namespace efiapp {
namespace {

EfiStatus prepare_nothing(const ScenarioArgs&) { return EFI_SUCCESS; }

const Scenario scenarios[] = {
    // The firmware as it is: the image started from memory by another application.
    {"plain", prepare_nothing, nullptr},
    // A RAM-disk provider on the vendor media path (initrd_provider.cpp).
    {"initrd", prepare_initrd, nullptr},
    // Replacement answers of GetVariable (variables.cpp).
    {"variables", prepare_variables, undo_variables},
    // A random-number source and an earlier loader's seed (seed.cpp).
    {"seed", prepare_seed, nullptr},
    // A TCG2 protocol with event logs of our making (tcg2.cpp).
    {"tpm", prepare_tcg2, nullptr},
    // Graphics outputs of our own (graphics.cpp).
    {"graphics", prepare_graphics, nullptr},
};

}  // namespace

const Scenario* find_scenario(const char* name) {
  for (const Scenario& scenario : scenarios)
    if (text_same(scenario.name, name)) return &scenario;
  return nullptr;
}

}  // namespace efiapp
