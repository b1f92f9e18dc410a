// A copy of the TPM event log as a configuration table for the kernel.
#ifndef ORVANE_UEFI_TPM_LOG_HPP
#define ORVANE_UEFI_TPM_LOG_HPP

#include "uefi/stub.hpp"

#pragma GCC visibility push(hidden)

constexpr EfiGuid tpm_event_log_table_guid = {
    0xB7799CB0, 0xECA2, 0x4943, {0x96, 0x67, 0x1F, 0xAE, 0x07, 0xB7, 0x47, 0xFA}};

// The record in the table: log_length + 12 bytes of pool, all zero before the fields
// are written, so the three bytes behind the copied log read 0.
struct TpmEventLogRecord {
  uint32_t log_length;
  uint32_t final_events_length;  // bytes of final events when the copy was made
  uint8_t log_format;            // EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 or _TCG_2
  uint8_t log_data[3];           // log_length bytes of events, then three zero bytes
};
static_assert(offsetof(TpmEventLogRecord, final_events_length) == 4, "TPM event log record layout");
static_assert(offsetof(TpmEventLogRecord, log_format) == 8, "TPM event log record layout");
static_assert(offsetof(TpmEventLogRecord, log_data) == 9, "TPM event log record layout");
static_assert(sizeof(TpmEventLogRecord) == 12, "the record's bytes beyond the log");

// Copies the firmware's log, in the newer format it offers, into a new table. Every
// failure is silent but a failed allocation; none stops the boot.
void save_tpm_event_log();

// The size of a crypto-agile event (TCG_PCR_EVENT2) as the log's first event, its
// Spec ID header, describes the digests; 0 when the bytes are no
// event. header_span: the bytes before the log's last entry (0 when the header is the
// last entry), which the header must not exceed. The top of the address space is the
// caller's to mind. A header of more than a few algorithms takes pool memory for an
// index of their digest sizes while the event is sized.
uint32_t crypto_agile_event_size(const uint8_t* event, const uint8_t* header, EfiUintn header_span);

// The header entries and index probes spent on digest sizes, for tests that bound the
// walk's work by a count.
extern uint64_t tpm_log_lookup_steps;

#pragma GCC visibility pop

#endif
