// libFuzzer target: the input as raw load options (any byte count, odd included)
// through the "dtb=" name scanner, and through the whole file loader against a fake
// volume on which every name opens a small file.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fakes/fake_firmware.hpp"
#include "fakes/stub_hooks.hpp"
#include "uefi/inputs/files.hpp"
#include "uefi/memory/memory.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

constexpr size_t file_bytes = 3;

// Every name found: at most 255 units, no separator first, no unit that ends a name.
size_t scan_all(const uint8_t* data, uint32_t units) {
  OptionScan scan = {data, units, 0};
  char16_t name[file_name_max_units + 2];
  name[file_name_max_units + 1] = 0xBEEF;
  size_t names = 0;
  uint32_t last = 0;
  while (scan_next_file_name(&scan, u"dtb=", 8, name)) {
    check(scan.position > last && scan.position <= units);
    last = scan.position;
    check(name[file_name_max_units + 1] == 0xBEEF);
    size_t length = 0;
    while (name[length] != 0) {
      check(name[length] != ' ' && name[length] != '\n' && name[length] != '/');
      length++;
    }
    check(length <= file_name_max_units);
    check(length == 0 || name[0] != '\\');
    names++;
  }
  check(scan.position == units);
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x10000) return 0;
  const size_t names = scan_all(data, static_cast<uint32_t>(size / 2));

  FakeFirmware fw;
  reset_stub_options();
  system_table_ref = &fw.system_table;
  fw.inputs.unlisted_file = FakeFile{std::vector<uint8_t>(file_bytes, 0x5A)};
  fw.set_load_option_bytes(data, static_cast<uint32_t>(size));
  EfiUintn address = 0, bytes = 0;
  check(load_files_for_option(&fw.loaded_image, u"dtb=", 8, 0xFFFFFFFF, 0xFFFFFFFF, &address, &bytes) ==
        EFI_SUCCESS);
  check(bytes == names * file_bytes);
  check(fw.inputs.opened.size() == names);
  check(fw.inputs.open_handles() == 0);
  check(fw.live_real_page_blocks() == (bytes != 0 ? 1u : 0u));
  const auto* block = reinterpret_cast<const uint8_t*>(address);
  for (EfiUintn i = 0; i < bytes; i++) check(block[i] == 0x5A);
  free_page_block(bytes, address);
  check(fw.violations.empty());
  return 0;
}
