// The TPM event log for the kernel: the firmware hands it out only through a boot
// service, so it is copied into a configuration table before the exit.
#include "uefi/tables/tpm_log.hpp"

#include <string.h>

#include "uefi/console.hpp"
#include "uefi/firmware/efi_tcg2.hpp"
#include "uefi/memory/memory.hpp"

uint64_t tpm_log_lookup_steps;

namespace {

constexpr uint64_t largest_32_bit = 0xFFFFFFFFull;

// A real TPM has a handful of PCR banks: a header that lists at most this many
// algorithms is searched entry by entry for every digest.
constexpr uint32_t searched_algorithms_max = 16;
constexpr uint32_t algorithm_ids = 0x10000;

// A longer table, which only broken or hostile firmware writes, is indexed once by
// algorithm identifier, so that no event costs more than the bytes it is read from.
struct DigestSizeIndex {
  uint32_t listed[algorithm_ids / 32];
  uint16_t bytes[algorithm_ids];  // set only where listed
};

// The digest sizes of the log's header event, as the walk looks them up.
struct DigestSizes {
  const uint8_t* header;  // null: no event can be sized
  uint32_t algorithms;
  DigestSizeIndex* index;  // null for a table that is searched
};

uint16_t read_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t read_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// The bytes from an address up to the top of the address space: no event or field may
// reach past them, or its reads would wrap to the bottom.
uint64_t bytes_to_top(const void* at) {
  return static_cast<uint64_t>(~EfiUintn(0) - reinterpret_cast<EfiUintn>(at)) + 1;
}

// An event size: no event, or an event that would reach past the top.
constexpr uint64_t no_event = 0;
constexpr uint64_t past_top = ~0ull;

// header_span: the bytes from the header to the last entry, or to the top of the
// address space when there is no later entry; the header must lie within them. Its
// EventSize is checked first, so no field of its data is read outside its own bytes.
bool is_spec_id_header(const uint8_t* header, uint64_t header_span) {
  if (header_span < tcg_pcr_event_data) return false;
  const uint64_t header_bytes = tcg_pcr_event_data + static_cast<uint64_t>(read_le32(header + tcg_pcr_event_size));
  if (header_bytes < tcg_spec_id_digest_sizes || header_bytes > header_span) return false;

  static const char signature[] = "Spec ID Event03";
  static_assert(sizeof(signature) == tcg_spec_id_signature_bytes, "the signature with its NUL");
  if (read_le32(header + tcg_pcr_event_pcr_index) != 0) return false;
  if (read_le32(header + tcg_pcr_event_type) != tcg_ev_no_action) return false;
  for (uint32_t i = 0; i < tcg_pcr_event_digest_bytes; i++)
    if (header[tcg_pcr_event_digest + i] != 0) return false;
  if (memcmp(header + tcg_spec_id_signature, signature, sizeof(signature)) != 0) return false;

  // Its table of digest sizes must lie inside its own event data: no lookup in it
  // then reads past what the firmware handed out, and the count of digests has a bound.
  const uint64_t algorithms = read_le32(header + tcg_spec_id_algorithm_count);
  return tcg_spec_id_digest_sizes + algorithms * tcg_spec_id_digest_size_entry_bytes <= header_bytes;
}

bool is_listed(const DigestSizeIndex* index, uint16_t algorithm) {
  return (index->listed[algorithm / 32] >> (algorithm % 32)) & 1;
}

DigestSizes open_digest_sizes(const uint8_t* header, uint64_t header_span) {
  DigestSizes sizes = {nullptr, 0, nullptr};
  if (!is_spec_id_header(header, header_span)) return sizes;
  const uint32_t algorithms = read_le32(header + tcg_spec_id_algorithm_count);
  if (algorithms == 0) return sizes;
  if (algorithms > searched_algorithms_max) {
    void* memory;
    // Without the index the events stay unsized: a search would cost the square of
    // the table's length, which the firmware chose.
    if (boot_services()->AllocatePool(EfiLoaderData, sizeof(DigestSizeIndex), &memory) != EFI_SUCCESS) return sizes;
    DigestSizeIndex* index = static_cast<DigestSizeIndex*>(memory);
    memset(index->listed, 0, sizeof(index->listed));
    const uint8_t* entry = header + tcg_spec_id_digest_sizes;
    for (uint32_t i = 0; i < algorithms; i++, entry += tcg_spec_id_digest_size_entry_bytes) {
      tpm_log_lookup_steps++;
      const uint16_t algorithm = read_le16(entry);
      if (is_listed(index, algorithm)) continue;  // the first entry of an algorithm counts
      index->listed[algorithm / 32] |= 1u << (algorithm % 32);
      index->bytes[algorithm] = read_le16(entry + 2);
    }
    sizes.index = index;
  }
  sizes.header = header;
  sizes.algorithms = algorithms;
  return sizes;
}

void close_digest_sizes(const DigestSizes& sizes) {
  if (sizes.index != nullptr) boot_services()->FreePool(sizes.index);
}

// The digest length that the header gives for an algorithm; false when it lists none.
bool digest_length_of(const DigestSizes& sizes, uint16_t algorithm, uint32_t* length) {
  if (sizes.index != nullptr) {
    tpm_log_lookup_steps++;
    if (!is_listed(sizes.index, algorithm)) return false;
    *length = sizes.index->bytes[algorithm];
    return true;
  }
  const uint8_t* entry = sizes.header + tcg_spec_id_digest_sizes;
  for (uint32_t i = 0; i < sizes.algorithms; i++, entry += tcg_spec_id_digest_size_entry_bytes) {
    tpm_log_lookup_steps++;
    if (read_le16(entry) != algorithm) continue;
    *length = read_le16(entry + 2);
    return true;
  }
  return false;
}

// The size of a crypto-agile event with `to_top` bytes up to the top of the address
// space; no field is read past them.
uint64_t agile_event_size(const uint8_t* event, uint64_t to_top, const DigestSizes& sizes) {
  if (sizes.header == nullptr) return no_event;
  if (to_top < tcg_pcr_event2_digests) return past_top;
  const uint32_t digests = read_le32(event + tcg_pcr_event2_digest_count);
  if (digests != sizes.algorithms) return no_event;

  uint64_t offset = tcg_pcr_event2_digests;
  for (uint32_t i = 0; i < digests; i++) {
    if (offset + 2 > to_top) return past_top;
    uint32_t length;
    if (!digest_length_of(sizes, read_le16(event + offset), &length)) return no_event;
    offset += 2 + length;
    // Such an event could not be sized in 32 bits anyway; its next field is not read.
    if (offset > largest_32_bit) return no_event;
  }
  if (offset + 4 > to_top) return past_top;
  const uint32_t data_bytes = read_le32(event + offset);
  if (read_le32(event + tcg_pcr_event2_type) == 0 && data_bytes == 0) return no_event;
  const uint64_t size = offset + 4 + data_bytes;
  if (size > largest_32_bit) return no_event;
  return size > to_top ? past_top : size;
}

// The TCG 1.2 event: fixed fields, then EventSize bytes.
uint64_t tcg_1_2_event_size(const uint8_t* event, uint64_t to_top) {
  if (to_top < tcg_pcr_event_data) return past_top;
  const uint64_t size = tcg_pcr_event_data + static_cast<uint64_t>(read_le32(event + tcg_pcr_event_size));
  return size > to_top ? past_top : size;
}

// The byte count of the final events, walked with the main log's digest sizes.
uint32_t final_events_bytes(const DigestSizes& sizes) {
  const uint8_t* table = static_cast<const uint8_t*>(find_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID));
  if (table == nullptr) return 0;
  const uint64_t table_to_top = bytes_to_top(table);
  if (table_to_top < tcg_final_events_first) return 0;
  const uint64_t events = read_le32(table + tcg_final_events_count) |
                          (static_cast<uint64_t>(read_le32(table + tcg_final_events_count + 4)) << 32);
  if (events == 0) return 0;
  const uint64_t events_to_top = table_to_top - tcg_final_events_first;
  const int32_t passes = static_cast<int32_t>(static_cast<uint32_t>(events));
  uint32_t sum = 0;
  for (int32_t pass = 0; pass < passes; pass++) {
    const uint64_t size = agile_event_size(table + tcg_final_events_first + sum, events_to_top - sum, sizes);
    // Every later pass would read the same bytes and add 0 again: the count of a
    // hostile table cannot keep the walk going, nor carry it past a sum of 32 bits or
    // the top of the address space.
    if (size == no_event || size == past_top || size > largest_32_bit - sum) break;
    sum += static_cast<uint32_t>(size);
  }
  return sum;
}

// The length of the copy: from the first event to the end of the last, or 0 for an
// empty log. False when the log cannot be copied at all.
bool log_length_of(const uint8_t* first, const uint8_t* last, bool empty, EfiTcg2EventLogFormat format,
                   const DigestSizes& sizes, uint32_t* length) {
  *length = 0;
  if (empty) return true;
  const uint64_t span = static_cast<uint64_t>(last - first);
  const uint64_t last_size = format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 ? tcg_1_2_event_size(last, bytes_to_top(last))
                                                                        : agile_event_size(last, bytes_to_top(last), sizes);
  // A log that wraps past the top of the address space is no memory the firmware holds.
  if (last_size == past_top) return false;
  const uint64_t log_length = span + last_size;
  if (span > largest_32_bit || log_length > largest_32_bit - sizeof(TpmEventLogRecord)) return false;
  *length = static_cast<uint32_t>(log_length);
  return true;
}

// A 64-bit address from the firmware as a pointer; false when it has bits a pointer
// cannot hold, which would lead to other memory than the firmware meant.
bool address_as_pointer(EfiPhysicalAddress address, const uint8_t** pointer) {
  const EfiUintn low = static_cast<EfiUintn>(address);
  if (static_cast<EfiPhysicalAddress>(low) != address) return false;
  *pointer = reinterpret_cast<const uint8_t*>(low);
  return true;
}

}  // namespace

uint32_t crypto_agile_event_size(const uint8_t* event, const uint8_t* header, EfiUintn header_span) {
  constexpr uint64_t no_top = ~0ull;
  const DigestSizes sizes = open_digest_sizes(header, header_span != 0 ? header_span : no_top);
  const uint64_t size = agile_event_size(event, no_top, sizes);
  close_digest_sizes(sizes);
  return static_cast<uint32_t>(size);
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

  const uint8_t* first;
  const uint8_t* last;
  if (!address_as_pointer(location, &first) || !address_as_pointer(last_entry, &last)) return;
  const bool empty = last_entry == 0;
  // A last entry before the first would turn a small pool into a copy of the full
  // length: such a log is not copied at all.
  if (!empty && last < first) return;

  // The header must lie before the last entry; when it is the last entry itself, or
  // the log is empty, within the address space.
  DigestSizes sizes = {nullptr, 0, nullptr};
  if (format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_2) {
    const uint64_t span = empty ? 0 : static_cast<uint64_t>(last - first);
    sizes = open_digest_sizes(first, span != 0 ? span : bytes_to_top(first));
  }

  uint32_t log_length;
  if (!log_length_of(first, last, empty, format, sizes, &log_length)) {
    close_digest_sizes(sizes);
    return;
  }

  const EfiUintn record_bytes = static_cast<EfiUintn>(log_length) + sizeof(TpmEventLogRecord);
  void* memory;
  if (bs->AllocatePool(EfiLoaderData, record_bytes, &memory) != EFI_SUCCESS) {
    close_digest_sizes(sizes);
    console_printf(CONSOLE_ERROR "Unable to allocate memory for event log\n");
    return;
  }

  uint32_t final_events_length = 0;
  if (format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_2) final_events_length = final_events_bytes(sizes);
  close_digest_sizes(sizes);

  TpmEventLogRecord* record = static_cast<TpmEventLogRecord*>(memory);
  memset(record, 0, record_bytes);
  record->log_length = log_length;
  record->final_events_length = final_events_length;
  record->log_format = static_cast<uint8_t>(format);
  memcpy(reinterpret_cast<uint8_t*>(record) + offsetof(TpmEventLogRecord, log_data), first, log_length);

  if (bs->InstallConfigurationTable(&tpm_event_log_table_guid, record) != EFI_SUCCESS) bs->FreePool(record);
}
