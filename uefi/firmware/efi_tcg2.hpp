// EFI_TCG2_PROTOCOL and the TCG event formats that the stub reads from it.
#ifndef ORVANE_UEFI_EFI_TCG2_HPP
#define ORVANE_UEFI_EFI_TCG2_HPP

#include "uefi/firmware/efi_types.hpp"

constexpr EfiGuid EFI_TCG2_PROTOCOL_GUID = {
    0x607F766C, 0x7455, 0x42BE, {0x93, 0x0B, 0xE4, 0xD7, 0x6D, 0xB2, 0x72, 0x0F}};

// The events measured after the log was first handed out (EFI_TCG2_FINAL_EVENTS_TABLE).
constexpr EfiGuid EFI_TCG2_FINAL_EVENTS_TABLE_GUID = {
    0x1E2ED096, 0x30E2, 0x4254, {0xBD, 0x89, 0x86, 0x3B, 0xBE, 0xF8, 0x23, 0x25}};

using EfiTcg2EventLogFormat = uint32_t;
constexpr EfiTcg2EventLogFormat EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 = 1;
constexpr EfiTcg2EventLogFormat EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 = 2;

struct EfiTcg2Protocol {
  EfiUnusedService GetCapability;
  // Location and last entry are the physical addresses of the first and the last event.
  EfiStatus (*GetEventLog)(EfiTcg2Protocol* This, EfiTcg2EventLogFormat EventLogFormat,
                           EfiPhysicalAddress* EventLogLocation, EfiPhysicalAddress* EventLogLastEntry,
                           uint8_t* EventLogTruncated);
  EfiUnusedService HashLogExtendEvent;
  EfiUnusedService SubmitCommand;
  EfiUnusedService GetActivePcrBanks;
  EfiUnusedService SetActivePcrBanks;
  EfiUnusedService GetResultOfSetActivePcrBanks;
};

// The event formats are read byte by byte at these offsets: events follow each other
// without padding, so their fields may lie at any address.

// TCG_PCR_EVENT: every event of a TCG 1.2 log, and the first of a crypto-agile one.
constexpr uint32_t tcg_pcr_event_pcr_index = 0x00;
constexpr uint32_t tcg_pcr_event_type = 0x04;
constexpr uint32_t tcg_pcr_event_digest = 0x08;
constexpr uint32_t tcg_pcr_event_digest_bytes = 20;
constexpr uint32_t tcg_pcr_event_size = 0x1C;
constexpr uint32_t tcg_pcr_event_data = 0x20;

// TCG_EfiSpecIDEventStruct, the first event's data in a crypto-agile log; offsets from
// the start of that event.
constexpr uint32_t tcg_spec_id_signature = 0x20;
constexpr uint32_t tcg_spec_id_signature_bytes = 16;
constexpr uint32_t tcg_spec_id_algorithm_count = 0x38;
constexpr uint32_t tcg_spec_id_digest_sizes = 0x3C;
constexpr uint32_t tcg_spec_id_digest_size_entry_bytes = 4;  // algorithmId, digestSize
constexpr uint32_t tcg_ev_no_action = 3;

// TCG_PCR_EVENT2: every further event of a crypto-agile log.
constexpr uint32_t tcg_pcr_event2_type = 0x04;
constexpr uint32_t tcg_pcr_event2_digest_count = 0x08;
constexpr uint32_t tcg_pcr_event2_digests = 0x0C;

// EFI_TCG2_FINAL_EVENTS_TABLE: Version, NumberOfEvents, then the events.
constexpr uint32_t tcg_final_events_count = 0x08;
constexpr uint32_t tcg_final_events_first = 0x10;

#if defined(__arm__)
static_assert(offsetof(EfiTcg2Protocol, GetEventLog) == 4, "EFI_TCG2_PROTOCOL layout");
static_assert(offsetof(EfiTcg2Protocol, GetResultOfSetActivePcrBanks) == 24, "EFI_TCG2_PROTOCOL layout");
static_assert(sizeof(EfiTcg2Protocol) == 28, "EFI_TCG2_PROTOCOL layout");
#endif
static_assert(tcg_pcr_event_digest + tcg_pcr_event_digest_bytes == tcg_pcr_event_size, "TCG_PCR_EVENT layout");
static_assert(tcg_spec_id_signature == tcg_pcr_event_data, "the header's data is a Spec ID structure");

#endif
