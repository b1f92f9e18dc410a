// libFuzzer target: the input as raw load options (any byte count, odd included) through
// the conversion and the parser, and as an 8-bit command line through the parser.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fakes/fake_firmware.hpp"
#include "fakes/stub_hooks.hpp"
#include "uefi/graphics/graphics.hpp"
#include "uefi/options/options.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void check_flags() {
  check(console_level == 4 || console_level == 7 || console_level == 10);
  check(opt_noinitrd <= 1 && opt_novamap <= 1 && opt_disable_early_pci_dma <= 1);
  check(graphics_request.request_kind <= request_list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x100000) return 0;
  FakeFirmware fw;
  reset_stub_options();
  system_table_ref = &fw.system_table;

  fw.set_load_option_bytes(data, static_cast<uint32_t>(size));
  uint32_t line_size = 0;
  char* line = convert_load_options(&fw.loaded_image, &line_size);
  check(line != nullptr);
  check(line_size >= 1 && line_size <= command_line_max_bytes + 1);
  check(std::strlen(line) < line_size);
  check(parse_boot_options(line) == EFI_SUCCESS);
  check_flags();
  fw.boot.FreePool(line);

  // The same bytes as an 8-bit command line.
  reset_stub_options();
  system_table_ref = &fw.system_table;
  std::vector<char> text(data, data + size);
  text.push_back(0);
  check(parse_boot_options(text.data()) == EFI_SUCCESS);
  check_flags();

  check(fw.live_pool_buffers() == 0);
  check(fw.violations.empty());
  return 0;
}
