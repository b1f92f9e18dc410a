// Graphics outputs for the fake firmware: handles that LocateHandle reports for the
// graphics output protocol, each with its modes, an optional console-out marker, and
// QueryMode/SetMode that record their calls and can be told to fail. QueryMode hands
// out pool memory of the fake firmware, so a block that is not given back shows.
#ifndef ORVANE_TESTS_UEFI_FAKE_GRAPHICS_HPP
#define ORVANE_TESTS_UEFI_FAKE_GRAPHICS_HPP

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "fake_firmware.hpp"
#include "uefi/firmware/efi_graphics.hpp"

struct FakeMode {
  uint32_t width = 800;
  uint32_t height = 600;
  uint32_t pixel_format = PixelBlueGreenRedReserved8BitPerColor;
  EfiPixelBitmask masks{};
  uint32_t pixels_per_line = 0;  // 0: the width
};

struct FakeOutput {
  // The protocol first, so the service functions find their output from This.
  EfiGraphicsOutputProtocol protocol{};
  EfiGraphicsOutputProtocolMode mode{};
  EfiGraphicsOutputModeInformation info{};  // the current mode, as Mode->Info shows it

  std::vector<FakeMode> modes;
  bool console_marker = false;
  bool offers_protocol = true;        // false: HandleProtocol for it fails
  std::set<uint32_t> failing_queries;  // mode numbers whose QueryMode fails
  // Firmware that breaks the contract: QueryMode succeeds with no block, or with a
  // block of only that many bytes (SizeOfInfo says so too); HandleProtocol succeeds
  // with no interface; SetMode leaves Mode without Info.
  std::set<uint32_t> null_info_queries;
  std::map<uint32_t, EfiUintn> short_info_queries;
  bool protocol_as_null = false;
  bool info_gone_after_set_mode = false;
  EfiStatus set_mode_result = EFI_SUCCESS;
  std::vector<uint32_t> set_mode_calls;
  std::vector<uint32_t> query_calls;
  int handle_tag = 0;  // its address is the output's handle

  // Makes `number` the current mode in Mode and Info.
  void show_mode(uint32_t number);
};

class FakeGraphics {
 public:
  explicit FakeGraphics(FakeFirmware& firmware);
  ~FakeGraphics();
  FakeGraphics(const FakeGraphics&) = delete;
  FakeGraphics& operator=(const FakeGraphics&) = delete;

  // A new output with these modes, `current` shown, its framebuffer at `base`.
  FakeOutput& add_output(std::vector<FakeMode> modes, uint32_t current, bool console_marker,
                         uint64_t base = 0x10000000);

  // The handle of an output (for the order LocateHandle reports).
  EfiHandle handle_of(const FakeOutput& output) const;

  // Added to the size that the filling LocateHandle reports: more than it wrote.
  EfiUintn claimed_extra_bytes = 0;

 private:
  FakeFirmware& firmware_;
  std::deque<FakeOutput> outputs_;
};

#endif
