// The test application: sets up what the firmware alone does not offer (its
// scenario), then loads the boot image it carries with LoadImage and starts it with
// StartImage. A boot that succeeds never comes back (the test kernel ends the run);
// when StartImage returns, the status is printed as "EFIAPP: image returned 0x..."
// and the run ends with exit_image_returned.
#include "tests/efiapp/options.hpp"

#pragma GCC visibility push(hidden)
extern "C" {
extern const uint8_t boot_image_start[];
extern const uint8_t boot_image_end[];
void efiapp_relocate();
}
#pragma GCC visibility pop

namespace efiapp {

EfiSystemTable* firmware;

namespace {

AppOptions options;
char16_t image_options[AppOptions::max_text + 1];
const Scenario* active;

[[noreturn]] void fail(const char* what, EfiStatus status) {
  say("ERROR: %s: %X", what, static_cast<uint32_t>(status));
  efiapp_exit(exit_setup_failed);
}

void undo_scenario() {
  if (active != nullptr && active->undo != nullptr) active->undo();
}

void on_exit_boot_services(EfiEvent, void*) { undo_scenario(); }

// The image gets the command line after "--" and the application's own volume, as
// a loader that chains to it from that volume would give them.
void hand_over(EfiLoadedImageProtocol* image, const EfiLoadedImageProtocol* self) {
  image->DeviceHandle = self->DeviceHandle;
  if (options.image_command_line == nullptr) return;
  uint32_t length = 0;
  for (const char* c = options.image_command_line; *c != 0; c++) image_options[length++] = static_cast<uint8_t>(*c);
  image_options[length] = 0;
  image->LoadOptions = image_options;
  image->LoadOptionsSize = (length + 1) * 2;
}

[[noreturn]] void run(EfiHandle app) {
  EfiBootServices* bs = boot_services();
  void* interface;
  EfiStatus status = bs->HandleProtocol(app, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &interface);
  if (status != EFI_SUCCESS) fail("no loaded image protocol for the application", status);
  const EfiLoadedImageProtocol* self = static_cast<const EfiLoadedImageProtocol*>(interface);

  if (!parse_app_options(self, &options)) efiapp_exit(exit_setup_failed);
  const Scenario* scenario = find_scenario(options.scenario);
  if (scenario == nullptr) {
    say("ERROR: unknown scenario %s", options.scenario);
    efiapp_exit(exit_setup_failed);
  }
  say("scenario %s", scenario->name);

  EfiHandle image;
  status = bs->LoadImage(0, app, nullptr, const_cast<uint8_t*>(boot_image_start),
                         static_cast<EfiUintn>(boot_image_end - boot_image_start), &image);
  if (status != EFI_SUCCESS) fail("LoadImage", status);
  status = bs->HandleProtocol(image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &interface);
  if (status != EFI_SUCCESS) fail("no loaded image protocol for the image", status);
  hand_over(static_cast<EfiLoadedImageProtocol*>(interface), self);

  // Set up after LoadImage: the firmware's own image checks read what a scenario
  // may replace.
  status = scenario->prepare(options.args);
  if (status != EFI_SUCCESS) fail("scenario setup", status);
  active = scenario;
  if (scenario->undo != nullptr) {
    EfiEvent event;
    status = bs->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, on_exit_boot_services, nullptr, &event);
    if (status != EFI_SUCCESS) {
      undo_scenario();
      fail("CreateEvent for the exit from boot services", status);
    }
  }

  say("starting the image");
  EfiUintn exit_data_size = 0;
  char16_t* exit_data = nullptr;
  status = bs->StartImage(image, &exit_data_size, &exit_data);
  undo_scenario();
  say("image returned %X", static_cast<uint32_t>(status));
  efiapp_exit(exit_image_returned);
}

}  // namespace
}  // namespace efiapp

extern "C" __attribute__((visibility("hidden"))) EfiStatus efiapp_entry(EfiHandle app, EfiSystemTable* system_table) {
  efiapp_relocate();
  efiapp::firmware = system_table;
  efiapp::run(app);
}
