// A TCG2 protocol of our own, whose event logs (tcg_log.hpp) can be as hostile as a
// firmware's could be; there is no TPM behind it, GetEventLog is all it answers.
//   log=NAME         the log handed out (tcg_log.hpp; default agile), in the one
//                    format it answers for; the other format gets EFI_INVALID_PARAMETER
//   last=zero        the last-entry address 0 (an empty log)
//   last=before      a last-entry address 64 bytes before the log's start
//   location=zero    success with a log location of 0
//   location-high=H  H << 32 added to the reported location (and last-high=H to the
//                    last entry), which a 32-bit stub cannot reach
//   final=N          a final-events table whose NumberOfEvents is N (plus
//   final-high=H     H << 32), holding final-events=K events (default 0)
// Every GetEventLog call is printed as one line.
#include "tests/efiapp/app.hpp"
#include "tests/efiapp/tcg_log.hpp"

namespace efiapp {
namespace {

constexpr uint32_t log_capacity = 4096;

Tcg2Protocol tcg2;
TcgLog log;
EfiPhysicalAddress log_location;
EfiPhysicalAddress log_last_entry;

EfiStatus get_event_log(Tcg2Protocol*, uint32_t format, EfiPhysicalAddress* location, EfiPhysicalAddress* last_entry,
                        uint8_t* truncated) {
  say("GetEventLog format=%u", format);
  if (format != log.format || location == nullptr || last_entry == nullptr) return EFI_INVALID_PARAMETER;
  *location = log_location;
  *last_entry = log_last_entry;
  if (truncated != nullptr) *truncated = 0;
  return EFI_SUCCESS;
}

EfiStatus allocate(uint32_t bytes, uint8_t** out) {
  void* memory;
  EfiStatus status = boot_services()->AllocatePool(EfiBootServicesData, bytes, &memory);
  *out = static_cast<uint8_t*>(memory);
  return status;
}

EfiStatus install_final_events(const ScenarioArgs& args) {
  uint32_t low = 0, high = 0, events = 0;
  if (!args.number("final", &low)) return EFI_INVALID_PARAMETER;
  if (args.value("final-high") != nullptr && !args.number("final-high", &high)) return EFI_INVALID_PARAMETER;
  if (args.value("final-events") != nullptr && !args.number("final-events", &events)) return EFI_INVALID_PARAMETER;
  uint8_t* table;
  const uint32_t bytes = 16 + events * final_event_bytes + 64;
  EfiStatus status = allocate(bytes, &table);
  if (status != EFI_SUCCESS) return status;
  ByteWriter w(table, bytes);
  build_final_events(w, (static_cast<uint64_t>(high) << 32) | low, events);
  status = boot_services()->InstallConfigurationTable(&EFI_TCG2_FINAL_EVENTS_TABLE_GUID, table);
  if (status == EFI_SUCCESS) say("final-events table of %u events installed", events);
  return status;
}

}  // namespace

EfiStatus prepare_tcg2(const ScenarioArgs& args) {
  const char* name = args.value("log");
  if (name == nullptr) name = "agile";
  uint8_t* bytes;
  EfiStatus status = allocate(log_capacity, &bytes);
  if (status != EFI_SUCCESS) return status;
  ByteWriter w(bytes, log_capacity);
  if (!build_tcg_log(name, w, &log) || !w.fits()) {
    say("ERROR: log=%s is no event log", name);
    return EFI_INVALID_PARAMETER;
  }
  const EfiPhysicalAddress start = reinterpret_cast<uintptr_t>(bytes);
  log_location = start;
  log_last_entry = start + log.last_offset;
  if (const char* last = args.value("last")) {
    if (text_same(last, "zero")) {
      log_last_entry = 0;
    } else if (text_same(last, "before")) {
      log_last_entry = start - 64;
    } else {
      say("ERROR: last=%s is no last entry", last);
      return EFI_INVALID_PARAMETER;
    }
  }
  if (const char* location = args.value("location")) {
    if (!text_same(location, "zero")) {
      say("ERROR: location=%s is no location", location);
      return EFI_INVALID_PARAMETER;
    }
    log_location = 0;
  }
  uint32_t high = 0;
  if (args.value("location-high") != nullptr) {
    if (!args.number("location-high", &high)) return EFI_INVALID_PARAMETER;
    log_location += static_cast<EfiPhysicalAddress>(high) << 32;
  }
  if (args.value("last-high") != nullptr) {
    if (!args.number("last-high", &high)) return EFI_INVALID_PARAMETER;
    log_last_entry += static_cast<EfiPhysicalAddress>(high) << 32;
  }
  if (args.value("final") != nullptr) {
    status = install_final_events(args);
    if (status != EFI_SUCCESS) return status;
  }

  tcg2.GetEventLog = get_event_log;
  EfiHandle handle = nullptr;
  status = boot_services()->InstallProtocolInterface(&handle, &EFI_TCG2_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &tcg2);
  if (status == EFI_SUCCESS) say("TCG2 protocol offered with log %s of %u bytes", name, log.bytes);
  return status;
}

}  // namespace efiapp
