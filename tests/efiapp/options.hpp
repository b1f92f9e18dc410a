// Reading the application's own load options.
#ifndef ORVANE_TESTS_EFIAPP_OPTIONS_HPP
#define ORVANE_TESTS_EFIAPP_OPTIONS_HPP

#include "tests/efiapp/app.hpp"

#pragma GCC visibility push(hidden)

namespace efiapp {

struct AppOptions {
  static constexpr uint32_t max_text = 2048;
  char text[max_text + 1];     // the options as 8-bit text, cut into words in place
  const char* scenario;        // "plain" when none is named
  ScenarioArgs args;
  const char* image_command_line;  // null without "--"
};

// False (after a message) when the options cannot be read as the application's.
bool parse_app_options(const EfiLoadedImageProtocol* self, AppOptions* options);

}  // namespace efiapp

#pragma GCC visibility pop

#endif
