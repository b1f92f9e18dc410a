// The graphics step: which output the framebuffer table describes, and in which mode.
// Nothing here stops the boot; problems are messages, or a status after which the
// entry goes on without the table.
#include "uefi/console.hpp"
#include "uefi/graphics/graphics.hpp"

namespace {

// Ten seconds, as the listing's prompt says; it serves both the key wait and the plain delay that
// replaces it.
constexpr uint32_t key_wait_microseconds = 10000000;

// What the stub keeps of one mode: QueryMode's block is handed back at once.
struct ModeFacts {
  uint32_t width;
  uint32_t height;
  uint32_t pixel_format;
  // From mode_bits_per_pixel: 32 for formats without masks, 0 for a bitmask format whose masks are
  // all empty.
  uint8_t depth;
};

ModeFacts facts_of(const EfiGraphicsOutputModeInformation* info) {
  const EfiPixelBitmask& masks = info->PixelInformation;
  return {info->HorizontalResolution, info->VerticalResolution, info->PixelFormat,
          mode_bits_per_pixel(info->PixelFormat, masks.RedMask, masks.GreenMask, masks.BlueMask, masks.ReservedMask)};
}

// A success without a whole information block is a failed query; a short block is
// still ours to give back.
bool query_mode(EfiGraphicsOutputProtocol* output, uint32_t number, ModeFacts* facts) {
  EfiUintn info_size = 0;
  // Starts as null so that a success that delivers no block can be told apart below.
  EfiGraphicsOutputModeInformation* info = nullptr;
  if (output->QueryMode(output, number, &info_size, &info) != EFI_SUCCESS || info == nullptr) return false;
  const bool whole = info_size >= sizeof(EfiGraphicsOutputModeInformation);
  // The facts are copied before FreePool, since info is gone after it. On false, *facts stays
  // unset and must not be read.
  if (whole) *facts = facts_of(info);
  boot_services()->FreePool(info);
  return whole;
}

// The first usable output that carries the console marker, else the first usable one.
EfiGraphicsOutputProtocol* choose_output(EfiHandle* handles, EfiUintn count, const EfiGuid* protocol) {
  EfiBootServices* bs = boot_services();
  EfiGraphicsOutputProtocol* first_usable = nullptr;
  for (EfiUintn i = 0; i < count; i++) {
    void* interface = nullptr;
    // A handle without a usable interface is passed over; one bad output does not end the search.
    if (bs->HandleProtocol(handles[i], protocol, &interface) != EFI_SUCCESS || interface == nullptr) continue;
    EfiGraphicsOutputProtocol* output = static_cast<EfiGraphicsOutputProtocol*>(interface);
    const EfiGraphicsOutputProtocolMode* mode = shown_mode(output);
    // Judged by the mode the output shows now: an output whose current pixel format is unusable is
    // skipped without a look at its other modes.
    if (mode == nullptr || !pixel_format_usable(mode->Info->PixelFormat)) continue;
    void* marker;
    // Only the marker's presence counts. The first marked output ends the walk, even if an
    // unmarked usable one came earlier.
    if (bs->HandleProtocol(handles[i], &console_out_marker_guid, &marker) == EFI_SUCCESS) return output;
    if (first_usable == nullptr) first_usable = output;
  }
  return first_usable;
}

// Returns the requested number if it can be used, else reports why not and returns current, which
// makes the caller leave the mode alone.
uint32_t choose_numbered_mode(EfiGraphicsOutputProtocol* output, uint32_t current, uint32_t max_mode) {
  const uint32_t wanted = graphics_request.mode_number;
  if (wanted == current) return current;
  // Numbers run from 0 to max_mode - 1: with 5 modes, 4 is the last valid request. The check comes
  // before the firmware is asked about the number.
  if (wanted >= max_mode) {
    console_printf(CONSOLE_ERROR "Requested mode is invalid\n");
    return current;
  }
  ModeFacts facts;
  if (!query_mode(output, wanted, &facts)) {
    console_printf(CONSOLE_ERROR "Couldn't get mode information\n");
    return current;
  }
  if (!pixel_format_usable(facts.pixel_format)) {
    console_printf(CONSOLE_ERROR "Invalid PixelFormat\n");
    return current;
  }
  return wanted;
}

// Width and height must match exactly. A negative wanted_format accepts any format and a
// wanted_depth of 0 any depth; the sign is tested before the cast, which would turn -1 into a huge
// format number.
bool matches_resolution(const ModeFacts& mode) {
  const GraphicsRequest& r = graphics_request;
  return mode.width == r.wanted_width && mode.height == r.wanted_height &&
         (r.wanted_format < 0 || static_cast<uint32_t>(r.wanted_format) == mode.pixel_format) &&
         (r.wanted_depth == 0 || r.wanted_depth == mode.depth);
}

uint32_t choose_mode_by_resolution(EfiGraphicsOutputProtocol* output, const ModeFacts& now, uint32_t current,
                                   uint32_t max_mode) {
  // The current mode wins if it fits, even when a lower number would fit too; that avoids a
  // needless mode switch.
  if (matches_resolution(now)) return current;
  for (uint32_t number = 0; number < max_mode; number++) {
    ModeFacts facts;
    // Modes that cannot be queried are skipped silently; the message below appears only when no
    // mode fits.
    if (number == current || !query_mode(output, number, &facts)) continue;
    if (pixel_format_usable(facts.pixel_format) && matches_resolution(facts)) return number;
  }
  console_printf(CONSOLE_ERROR "Couldn't find requested mode\n");
  return current;
}

// The largest area, then the greatest depth; ties keep the earlier best.
uint32_t choose_largest_mode(EfiGraphicsOutputProtocol* output, const ModeFacts& now, uint32_t current,
                             uint32_t max_mode) {
  // The current mode is the one to beat and is not itself tested for usability, so a result always
  // exists.
  uint32_t best = current, best_area = now.width * now.height;
  uint8_t best_depth = now.depth;
  for (uint32_t number = 0; number < max_mode; number++) {
    ModeFacts facts;
    if (number == current || !query_mode(output, number, &facts) || !pixel_format_usable(facts.pixel_format)) continue;
    const uint32_t area = facts.width * facts.height;
    if (area < best_area) continue;
    // Areas here are at least the best so far, so the depth decides only between equal ones. From
    // 1024x768 (786432), a 1280x720 mode (921600) wins whatever its depth; a second 1280x720 mode
    // needs a greater depth.
    if (area > best_area || facts.depth > best_depth) {
      best = number;
      best_area = area;
      best_depth = facts.depth;
    }
  }
  return best;
}

// Bitmask modes get an empty name because list_modes prints their depth in its place.
const char* format_name(uint32_t pixel_format) {
  switch (pixel_format) {
    case PixelRedGreenBlueReserved8BitPerColor: return "rgb";
    case PixelBlueGreenRedReserved8BitPerColor: return "bgr";
    case PixelBitMask: return "";
    case PixelBltOnly: return "blt";
    default: return "xxx";
  }
}

void list_modes(EfiGraphicsOutputProtocol* output, uint32_t current, uint32_t max_mode) {
  // No level byte: the listing is for the user, at every console level.
  console_printf("Available graphics modes are 0-%u\n", max_mode - 1);
  console_write_text("  * = current mode\n  - = unusable mode\n");
  for (uint32_t number = 0; number < max_mode; number++) {
    ModeFacts facts;
    if (!query_mode(output, number, &facts)) continue;
    const bool unusable = !pixel_format_usable(facts.pixel_format);
    // Under printf rules, precision 0 prints no digit for the value 0. An RGB mode thus ends in
    // "-rgb" and a 16-bit bitmask mode in "-16".
    const uint8_t depth = facts.pixel_format == PixelBitMask ? facts.depth : 0;
    console_printf("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", number, number == current ? '*' : ' ',
                   unusable ? '-' : ' ', facts.width, facts.height, format_name(facts.pixel_format), depth);
  }
  console_write_text("\nPress any key to continue (or wait 10 seconds)\n");
  EfiInputKey key;
  const EfiStatus status = wait_key_or_timeout(key_wait_microseconds, &key);
  // A timeout is a normal end of the wait. On any other error the delay still leaves the user time
  // to read the list.
  if (status != EFI_SUCCESS && status != EFI_TIMEOUT) {
    console_printf(CONSOLE_ERROR "Unable to read key, continuing in 10 seconds\n");
    boot_services()->Stall(key_wait_microseconds);
  }
}

// From the output's mode record as it stands before any query.
uint32_t choose_mode(EfiGraphicsOutputProtocol* output, const EfiGraphicsOutputProtocolMode& mode) {
  // Both numbers are copied first, so the choice works with fixed values while the queries run.
  const uint32_t current = mode.Mode;
  const uint32_t max_mode = mode.MaxMode;
  switch (graphics_request.request_kind) {
    case request_mode: return choose_numbered_mode(output, current, max_mode);
    case request_resolution: return choose_mode_by_resolution(output, facts_of(mode.Info), current, max_mode);
    case request_auto: return choose_largest_mode(output, facts_of(mode.Info), current, max_mode);
    // Listing only shows the modes; returning current means that no switch follows.
    case request_list: list_modes(output, current, max_mode); return current;
    default: return current;
  }
}

}  // namespace

// Runs the whole step: collect the handles, pick an output, choose a mode, switch to it, then fill
// the record. handle_bytes is the size in bytes to allocate for the handle list. Allocation and
// lookup errors are returned as they are; EFI_NOT_FOUND means no usable output or no mode to
// describe. The handle buffer is freed on each path after its allocation.
EfiStatus init_framebuffer_record(FramebufferRecord* record, const EfiGuid* protocol, EfiUintn handle_bytes) {
  EfiBootServices* bs = boot_services();
  void* buffer;
  EfiStatus status = bs->AllocatePool(EfiLoaderData, handle_bytes, &buffer);
  if (status != EFI_SUCCESS) return status;
  EfiHandle* handles = static_cast<EfiHandle*>(buffer);
  // LocateHandle overwrites handle_bytes with its own answer, so the buffer's real capacity is
  // kept here.
  const EfiUintn allocated_bytes = handle_bytes;
  status = bs->LocateHandle(ByProtocol, protocol, nullptr, &handle_bytes, handles);
  if (status != EFI_SUCCESS) {
    bs->FreePool(buffer);
    return status;
  }

  // No more handles than the buffer holds, whatever the second answer claims.
  const EfiUintn walked_bytes = handle_bytes < allocated_bytes ? handle_bytes : allocated_bytes;
  EfiGraphicsOutputProtocol* output = choose_output(handles, walked_bytes / sizeof(EfiHandle), protocol);
  const EfiGraphicsOutputProtocolMode* mode = output != nullptr ? shown_mode(output) : nullptr;
  if (mode == nullptr) {
    bs->FreePool(buffer);
    return EFI_NOT_FOUND;
  }

  const uint32_t chosen = choose_mode(output, *mode);
  // Against the mode the output reports now, read again after the choice.
  const EfiGraphicsOutputProtocolMode* now = output->Mode;
  // SetMode is called only for an actual request that differs from the mode now shown. A failure
  // is just a message, because the record can still describe the mode that stayed.
  if (graphics_request.request_kind != request_none && now != nullptr && chosen != now->Mode &&
      output->SetMode(output, chosen) != EFI_SUCCESS)
    console_printf(CONSOLE_ERROR "Failed to set requested mode\n");

  // Comes after the switch, so that size, address and pixel layout are those of the resulting mode
  // and not of the earlier one.
  const bool filled = fill_framebuffer_record(record, output);
  bs->FreePool(buffer);
  return filled ? EFI_SUCCESS : EFI_NOT_FOUND;
}
