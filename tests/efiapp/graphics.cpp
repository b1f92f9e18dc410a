// Graphics outputs of our own, in modes and pixel formats that the firmware here
// cannot offer (BltOnly, bit masks, framebuffers at 4 GiB, failing calls). The words
// describe the outputs in installation order; "next" starts another one:
//   mode=WxH/FORMAT[/STRIDE]  one more mode; FORMAT rgb, bgr, blt, or
//                             mask-RED-GREEN-BLUE-RESERVED with hex masks; STRIDE
//                             the pixels per scan line (default the width)
//   current=N                 the mode the output is in (default 0)
//   base=N, base-high=H       FrameBufferBase, low and high word (default 0x3C000000)
//   marker                    the output carries the console-out marker
//   setmode=fail              SetMode answers EFI_DEVICE_ERROR
//   query-fails=N             QueryMode of mode N answers EFI_DEVICE_ERROR
// Every QueryMode and SetMode is printed as one line, with the output's number.
#include "tests/efiapp/app.hpp"

namespace efiapp {
namespace {

constexpr uint32_t max_outputs = 3;
constexpr uint32_t max_modes = 8;
constexpr uint32_t no_mode = 0xFFFFFFFF;

struct Output {
  GraphicsOutputProtocol protocol;  // first, so the protocol's address is the output's
  GraphicsOutputMode mode;
  GraphicsModeInformation modes[max_modes];
  uint32_t mode_count;
  uint32_t number;
  bool marker;
  bool setmode_fails;
  uint32_t query_fails;
};

Output outputs[max_outputs];
uint32_t output_count;

void enter_mode(Output& out, uint32_t number) {
  out.mode.Mode = number;
  out.mode.Info = &out.modes[number];
  out.mode.SizeOfInfo = sizeof(GraphicsModeInformation);
  const GraphicsModeInformation& info = out.modes[number];
  // Room for four bytes a pixel; the image does not read the size.
  out.mode.FrameBufferSize = info.PixelsPerScanLine * info.VerticalResolution * 4;
}

EfiStatus query_mode(GraphicsOutputProtocol* self, uint32_t number, EfiUintn* size, GraphicsModeInformation** info) {
  Output& out = *reinterpret_cast<Output*>(self);
  say("QueryMode output=%u mode=%u", out.number, number);
  if (size == nullptr || info == nullptr || number >= out.mode_count) return EFI_INVALID_PARAMETER;
  if (number == out.query_fails) return EFI_DEVICE_ERROR;
  void* copy;
  EfiStatus status = boot_services()->AllocatePool(EfiBootServicesData, sizeof(GraphicsModeInformation), &copy);
  if (status != EFI_SUCCESS) return status;
  *static_cast<GraphicsModeInformation*>(copy) = out.modes[number];
  *size = sizeof(GraphicsModeInformation);
  *info = static_cast<GraphicsModeInformation*>(copy);
  return EFI_SUCCESS;
}

EfiStatus set_mode(GraphicsOutputProtocol* self, uint32_t number) {
  Output& out = *reinterpret_cast<Output*>(self);
  say("SetMode output=%u mode=%u", out.number, number);
  if (out.setmode_fails) return EFI_DEVICE_ERROR;
  if (number >= out.mode_count) return EFI_UNSUPPORTED;
  enter_mode(out, number);
  return EFI_SUCCESS;
}

// The firmware's console may draw on any graphics output; these draw nothing.
EfiStatus refuse_blt() { return EFI_UNSUPPORTED; }

// Reads a number in `base` at *p and moves past it; false when there is none.
bool read_number(const char** p, uint32_t base, uint32_t* out) {
  uint32_t value = 0;
  const char* start = *p;
  for (;; (*p)++) {
    const char c = **p;
    uint32_t digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<uint32_t>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = static_cast<uint32_t>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = static_cast<uint32_t>(c - 'A' + 10);
    else
      break;
    value = value * base + digit;
  }
  *out = value;
  return *p != start;
}

bool skip(const char** p, const char* text) {
  const char* q = *p;
  for (; *text != 0; text++, q++)
    if (*q != *text) return false;
  *p = q;
  return true;
}

bool parse_mode(const char* text, GraphicsModeInformation& info) {
  info = {};
  const char* p = text;
  if (!read_number(&p, 10, &info.HorizontalResolution) || !skip(&p, "x") ||
      !read_number(&p, 10, &info.VerticalResolution) || !skip(&p, "/"))
    return false;
  if (skip(&p, "rgb")) {
    info.PixelFormat = PixelRedGreenBlueReserved8BitPerColor;
  } else if (skip(&p, "bgr")) {
    info.PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
  } else if (skip(&p, "blt")) {
    info.PixelFormat = PixelBltOnly;
  } else if (skip(&p, "mask-")) {
    info.PixelFormat = PixelBitMask;
    if (!read_number(&p, 16, &info.RedMask) || !skip(&p, "-") || !read_number(&p, 16, &info.GreenMask) ||
        !skip(&p, "-") || !read_number(&p, 16, &info.BlueMask) || !skip(&p, "-") ||
        !read_number(&p, 16, &info.ReservedMask))
      return false;
  } else {
    return false;
  }
  info.PixelsPerScanLine = info.HorizontalResolution;
  if (skip(&p, "/") && !read_number(&p, 10, &info.PixelsPerScanLine)) return false;
  return *p == 0;
}

Output* start_output() {
  if (output_count == max_outputs) return nullptr;
  Output* out = &outputs[output_count];
  out->number = output_count++;
  out->query_fails = no_mode;
  out->mode.FrameBufferBase = 0x3C000000;
  return out;
}

bool apply_word(Output& out, const char* word) {
  const char* p = word;
  uint32_t value;
  if (skip(&p, "mode=")) {
    if (out.mode_count == max_modes || !parse_mode(p, out.modes[out.mode_count])) return false;
    out.mode_count++;
    return true;
  }
  if (text_same(word, "marker")) {
    out.marker = true;
    return true;
  }
  if (text_same(word, "setmode=fail")) {
    out.setmode_fails = true;
    return true;
  }
  if (skip(&p, "current=")) return parse_number(p, &out.mode.Mode);
  if (skip(&p, "query-fails=")) return parse_number(p, &out.query_fails);
  if (skip(&p, "base-high=")) {
    if (!parse_number(p, &value)) return false;
    out.mode.FrameBufferBase = (out.mode.FrameBufferBase & 0xFFFFFFFFull) | (static_cast<uint64_t>(value) << 32);
    return true;
  }
  if (skip(&p, "base=")) {
    if (!parse_number(p, &value)) return false;
    out.mode.FrameBufferBase = (out.mode.FrameBufferBase & ~0xFFFFFFFFull) | value;
    return true;
  }
  return false;
}

EfiStatus install(Output& out) {
  out.protocol.QueryMode = query_mode;
  out.protocol.SetMode = set_mode;
  out.protocol.Blt = reinterpret_cast<void*>(refuse_blt);
  out.protocol.Mode = &out.mode;
  out.mode.MaxMode = out.mode_count;
  enter_mode(out, out.mode.Mode);
  EfiBootServices* bs = boot_services();
  EfiHandle handle = nullptr;
  EfiStatus status =
      bs->InstallProtocolInterface(&handle, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &out.protocol);
  if (status == EFI_SUCCESS && out.marker)
    status = bs->InstallProtocolInterface(&handle, &console_out_marker_guid, EFI_NATIVE_INTERFACE, nullptr);
  if (status == EFI_SUCCESS)
    say("graphics output %u offered with %u modes, mode %u current%s", out.number, out.mode_count, out.mode.Mode,
        out.marker ? ", console-out marker" : "");
  return status;
}

}  // namespace

EfiStatus prepare_graphics(const ScenarioArgs& args) {
  Output* out = start_output();
  for (uint32_t i = 0; i < args.count; i++) {
    const char* word = args.words[i];
    if (text_same(word, "next")) {
      out = start_output();
      if (out == nullptr) {
        say("ERROR: more than %u graphics outputs", max_outputs);
        return EFI_INVALID_PARAMETER;
      }
    } else if (!apply_word(*out, word)) {
      say("ERROR: %s is no graphics output word", word);
      return EFI_INVALID_PARAMETER;
    }
  }
  for (uint32_t i = 0; i < output_count; i++) {
    if (outputs[i].mode_count == 0 || outputs[i].mode.Mode >= outputs[i].mode_count) {
      say("ERROR: graphics output %u has no mode %u", i, outputs[i].mode.Mode);
      return EFI_INVALID_PARAMETER;
    }
    EfiStatus status = install(outputs[i]);
    if (status != EFI_SUCCESS) return status;
  }
  return EFI_SUCCESS;
}

}  // namespace efiapp
