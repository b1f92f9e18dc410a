#include "fake_graphics.hpp"

#include <algorithm>
#include <cstring>

#include "uefi/firmware/efi_graphics.hpp"

namespace {

constexpr EfiStatus device_error = 0x80000007;

FakeOutput& output_of(EfiGraphicsOutputProtocol* self) { return *reinterpret_cast<FakeOutput*>(self); }

EfiGraphicsOutputModeInformation info_of(const FakeMode& m) {
  EfiGraphicsOutputModeInformation info{};
  info.HorizontalResolution = m.width;
  info.VerticalResolution = m.height;
  info.PixelFormat = m.pixel_format;
  info.PixelInformation = m.masks;
  info.PixelsPerScanLine = m.pixels_per_line != 0 ? m.pixels_per_line : m.width;
  return info;
}

EfiStatus fake_query_mode(EfiGraphicsOutputProtocol* self, uint32_t number, EfiUintn* size,
                          EfiGraphicsOutputModeInformation** info) {
  FakeOutput& output = output_of(self);
  fake->record("QueryMode", number);
  output.query_calls.push_back(number);
  if (number >= output.modes.size()) return EFI_INVALID_PARAMETER;
  if (output.failing_queries.count(number)) return device_error;
  const EfiGraphicsOutputModeInformation answer = info_of(output.modes[number]);
  if (output.null_info_queries.count(number)) {
    *info = nullptr;
    *size = sizeof(answer);
    return EFI_SUCCESS;
  }
  auto short_block = output.short_info_queries.find(number);
  // Exactly the bytes it claims, so a read past them shows under ASan.
  const EfiUintn bytes = short_block != output.short_info_queries.end() ? short_block->second : sizeof(answer);
  void* block;
  if (EfiStatus s = fake->allocate_pool(bytes, &block)) return s;
  std::memcpy(block, &answer, std::min<size_t>(bytes, sizeof(answer)));
  *info = static_cast<EfiGraphicsOutputModeInformation*>(block);
  *size = bytes;
  return EFI_SUCCESS;
}

EfiStatus fake_set_mode(EfiGraphicsOutputProtocol* self, uint32_t number) {
  FakeOutput& output = output_of(self);
  fake->record("SetMode", number);
  output.set_mode_calls.push_back(number);
  if (output.set_mode_result != EFI_SUCCESS) return output.set_mode_result;
  if (number >= output.modes.size()) return EFI_UNSUPPORTED;
  output.show_mode(number);
  if (output.info_gone_after_set_mode) output.mode.Info = nullptr;
  return EFI_SUCCESS;
}

}  // namespace

void FakeOutput::show_mode(uint32_t number) {
  mode.Mode = number;
  info = info_of(modes.at(number));
}

FakeGraphics::FakeGraphics(FakeFirmware& firmware) : firmware_(firmware) {
  firmware_.locate_handle_hook = [this](EfiLocateSearchType type, const EfiGuid* protocol, EfiUintn* size,
                                        EfiHandle* buffer) -> EfiStatus {
    if (type != ByProtocol || !(*protocol == EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID) || outputs_.empty())
      return EFI_NOT_FOUND;
    const EfiUintn needed = outputs_.size() * sizeof(EfiHandle);
    if (*size < needed) {
      *size = needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    for (size_t i = 0; i < outputs_.size(); i++) buffer[i] = handle_of(outputs_[i]);
    *size = needed + claimed_extra_bytes;
    return EFI_SUCCESS;
  };
  firmware_.handle_protocol_hook = [this](EfiHandle handle, const EfiGuid* protocol, void** interface) -> EfiStatus {
    for (FakeOutput& output : outputs_) {
      if (handle != handle_of(output)) continue;
      if (*protocol == EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID && output.offers_protocol) {
        *interface = output.protocol_as_null ? nullptr : &output.protocol;
        return EFI_SUCCESS;
      }
      if (*protocol == console_out_marker_guid && output.console_marker) {
        *interface = nullptr;
        return EFI_SUCCESS;
      }
    }
    return EFI_UNSUPPORTED;
  };
}

FakeGraphics::~FakeGraphics() {
  firmware_.locate_handle_hook = nullptr;
  firmware_.handle_protocol_hook = nullptr;
}

FakeOutput& FakeGraphics::add_output(std::vector<FakeMode> modes, uint32_t current, bool console_marker,
                                     uint64_t base) {
  FakeOutput& output = outputs_.emplace_back();
  output.modes = std::move(modes);
  output.console_marker = console_marker;
  output.protocol.QueryMode = fake_query_mode;
  output.protocol.SetMode = fake_set_mode;
  output.protocol.Mode = &output.mode;
  output.mode.MaxMode = static_cast<uint32_t>(output.modes.size());
  output.mode.Info = &output.info;
  output.mode.SizeOfInfo = sizeof(output.info);
  output.mode.FrameBufferBase = base;
  output.mode.FrameBufferSize = 0x1000000;
  output.show_mode(current);
  return output;
}

EfiHandle FakeGraphics::handle_of(const FakeOutput& output) const {
  // Unique and stable in the deque, and not the protocol's address.
  return const_cast<int*>(&output.handle_tag);
}
