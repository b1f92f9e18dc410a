// The TPM event log for the kernel: the firmware hands it out only through a boot
// service, so it is copied into a configuration table before the exit.
#include "uefi/tables/tpm_log.hpp"

#include <string.h>

#include "uefi/console.hpp"
#include "uefi/firmware/efi_tcg2.hpp"
#include "uefi/memory/memory.hpp"

namespace {

constexpr uint64_t largest_32_bit = 0xFFFFFFFFull;

uint16_t read_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t read_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

bool is_spec_id_header(const uint8_t* header, EfiUintn header_span) {
  static const char signature[] = "Spec ID Event03";
  static_assert(sizeof(signature) == tcg_spec_id_signature_bytes, "the signature with its NUL");
  if (read_le32(header + tcg_pcr_event_pcr_index) != 0) return false;
  if (read_le32(header + tcg_pcr_event_type) != tcg_ev_no_action) return false;
  for (uint32_t i = 0; i < tcg_pcr_event_digest_bytes; i++)
    if (header[tcg_pcr_event_digest + i] != 0) return false;
  if (memcmp(header + tcg_spec_id_signature, signature, sizeof(signature)) != 0) return false;

  // Its table of digest sizes must lie inside its own event data, and the whole header
  // before the last entry when it is not the last entry itself: no lookup in it then
  // reads past what the firmware handed out, and the count of digests has a bound.
  const uint64_t header_bytes = tcg_pcr_event_data + static_cast<uint64_t>(read_le32(header + tcg_pcr_event_size));
  const uint64_t algorithms = read_le32(header + tcg_spec_id_algorithm_count);
  const uint64_t table_end = tcg_spec_id_digest_sizes + algorithms * tcg_spec_id_digest_size_entry_bytes;
  if (table_end > header_bytes) return false;
  return header_span == 0 || header_bytes <= header_span;
}

// The digest length that the header gives for an algorithm; false when it lists none.
bool digest_length_of(const uint8_t* header, uint16_t algorithm, uint32_t* length) {
  const uint32_t count = read_le32(header + tcg_spec_id_algorithm_count);
  const uint8_t* entry = header + tcg_spec_id_digest_sizes;
  for (uint32_t i = 0; i < count; i++, entry += tcg_spec_id_digest_size_entry_bytes) {
    if (read_le16(entry) != algorithm) continue;
    *length = read_le16(entry + 2);
    return true;
  }
  return false;
}

// The TCG 1.2 event: fixed fields, then EventSize bytes.
uint64_t tcg_1_2_event_size(const uint8_t* event) {
  return tcg_pcr_event_data + static_cast<uint64_t>(read_le32(event + tcg_pcr_event_size));
}

// The byte count of the final events, walked with the main log's first event as header.
uint32_t final_events_bytes(const uint8_t* header, EfiUintn header_span) {
  const uint8_t* table = static_cast<const uint8_t*>(find_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID));
  if (table == nullptr) return 0;
  const uint64_t events = read_le32(table + tcg_final_events_count) |
                          (static_cast<uint64_t>(read_le32(table + tcg_final_events_count + 4)) << 32);
  if (events == 0) return 0;
  const int32_t passes = static_cast<int32_t>(static_cast<uint32_t>(events));
  uint32_t sum = 0;
  for (int32_t pass = 0; pass < passes; pass++) {
    const uint32_t size = crypto_agile_event_size(table + tcg_final_events_first + sum, header, header_span);
    // Every later pass would read the same bytes and add 0 again: the count of a
    // hostile table cannot keep the walk going, nor carry it past a sum of 32 bits.
    if (size == 0 || size > largest_32_bit - sum) break;
    sum += size;
  }
  return sum;
}

}  // namespace

uint32_t crypto_agile_event_size(const uint8_t* event, const uint8_t* header, EfiUintn header_span) {
  if (!is_spec_id_header(header, header_span)) return 0;
  const uint32_t algorithms = read_le32(header + tcg_spec_id_algorithm_count);
  const uint32_t digests = read_le32(event + tcg_pcr_event2_digest_count);
  if (algorithms == 0 || digests != algorithms) return 0;

  uint64_t offset = tcg_pcr_event2_digests;
  for (uint32_t i = 0; i < digests; i++) {
    uint32_t length;
    if (!digest_length_of(header, read_le16(event + offset), &length)) return 0;
    offset += 2 + length;
    // Such an event could not be sized in 32 bits anyway; its next field is not read.
    if (offset > largest_32_bit) return 0;
  }
  const uint32_t data_bytes = read_le32(event + offset);
  if (read_le32(event + tcg_pcr_event2_type) == 0 && data_bytes == 0) return 0;
  const uint64_t size = offset + 4 + data_bytes;
  return size > largest_32_bit ? 0 : static_cast<uint32_t>(size);
}

void save_tpm_event_log() {
  EfiBootServices* bs = boot_services();
  void* interface;
  if (bs->LocateProtocol(&EFI_TCG2_PROTOCOL_GUID, nullptr, &interface) != EFI_SUCCESS) return;
  EfiTcg2Protocol* tcg2 = static_cast<EfiTcg2Protocol*>(interface);

  EfiPhysicalAddress location = 0, last_entry = 0;
  uint8_t truncated = 0;
  EfiTcg2EventLogFormat format = EFI_TCG2_EVENT_LOG_FORMAT_TCG_2;
  EfiStatus status = tcg2->GetEventLog(tcg2, format, &location, &last_entry, &truncated);
  if (status != EFI_SUCCESS || location == 0) {
    format = EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2;
    status = tcg2->GetEventLog(tcg2, format, &location, &last_entry, &truncated);
    if (status != EFI_SUCCESS || location == 0) return;
  }

  const EfiUintn first_address = static_cast<EfiUintn>(location);
  const EfiUintn last_address = static_cast<EfiUintn>(last_entry);
  const uint8_t* first = reinterpret_cast<const uint8_t*>(first_address);
  const uint8_t* last = reinterpret_cast<const uint8_t*>(last_address);
  // The bytes from the first event to the last entry; 0 for an empty log.
  const EfiUintn span = last_entry != 0 ? last_address - first_address : 0;
  uint64_t log_length = 0;
  if (last_entry != 0) {
    // A last entry before the first, or a length that wraps, would turn a small pool
    // into a copy of the full length: such a log is not copied at all.
    if (last_address < first_address) return;
    const uint64_t last_size = format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 ? tcg_1_2_event_size(last)
                                                                           : crypto_agile_event_size(last, first, span);
    log_length = static_cast<uint64_t>(span) + last_size;
    if (span > largest_32_bit || log_length > largest_32_bit - sizeof(TpmEventLogRecord)) return;
  }

  const EfiUintn record_bytes = static_cast<EfiUintn>(log_length) + sizeof(TpmEventLogRecord);
  void* memory;
  if (bs->AllocatePool(EfiLoaderData, record_bytes, &memory) != EFI_SUCCESS) {
    console_printf(CONSOLE_ERROR "Unable to allocate memory for event log\n");
    return;
  }

  uint32_t final_events_length = 0;
  if (format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_2) final_events_length = final_events_bytes(first, span);

  TpmEventLogRecord* record = static_cast<TpmEventLogRecord*>(memory);
  memset(record, 0, record_bytes);
  record->log_length = static_cast<uint32_t>(log_length);
  record->final_events_length = final_events_length;
  record->log_format = static_cast<uint8_t>(format);
  memcpy(reinterpret_cast<uint8_t*>(record) + offsetof(TpmEventLogRecord, log_data), first,
         static_cast<EfiUintn>(log_length));

  if (bs->InstallConfigurationTable(&tpm_event_log_table_guid, record) != EFI_SUCCESS) bs->FreePool(record);
}
