// The TPM event logs that the application's TCG2 protocol hands out, written by one
// builder that the system tests share, so they can rebuild the bytes the kernel must
// find. The formats are those of the TCG EFI Protocol and PC Client Platform
// Firmware Profile specifications; every number is little endian, nothing aligned.
#ifndef ORVANE_TESTS_EFIAPP_TCG_LOG_HPP
#define ORVANE_TESTS_EFIAPP_TCG_LOG_HPP

#include <stdint.h>

namespace efiapp {

// Appends fields to a caller's buffer; what does not fit is counted, not written.
class ByteWriter {
public:
  ByteWriter(uint8_t* data, uint32_t capacity) : data_(data), capacity_(capacity) {}
  void u8(uint32_t value) {
    if (size_ < capacity_) data_[size_] = static_cast<uint8_t>(value);
    size_++;
  }
  void u16(uint32_t value) {
    u8(value);
    u8(value >> 8);
  }
  void u32(uint32_t value) {
    u16(value);
    u16(value >> 16);
  }
  void u64(uint64_t value) {
    u32(static_cast<uint32_t>(value));
    u32(static_cast<uint32_t>(value >> 32));
  }
  void pattern(uint32_t count, uint32_t seed) {
    for (uint32_t i = 0; i < count; i++) u8(seed * 31u + i * 7u + 1u);
  }
  uint32_t size() const { return size_; }
  bool fits() const { return size_ <= capacity_; }

private:
  uint8_t* data_;
  uint32_t capacity_;
  uint32_t size_ = 0;
};

constexpr uint32_t tcg_format_1_2 = 1;
constexpr uint32_t tcg_format_2 = 2;
constexpr uint16_t tpm_alg_sha1 = 0x0004;
constexpr uint16_t tpm_alg_sha256 = 0x000B;
constexpr uint16_t tpm_alg_unlisted = 0x0012;  // a real identifier the header does not list
constexpr uint32_t ev_no_action = 3;
constexpr uint32_t ev_post_code = 1;
constexpr uint32_t ev_separator = 4;

// The first event of a crypto-agile log: a TCG_PCR_EVENT whose data is the
// Spec ID structure, listing SHA-1 and SHA-256.
inline void write_spec_id_header(ByteWriter& w, bool good_signature) {
  const char signature[] = "Spec ID Event03";
  w.u32(0);             // PCRIndex
  w.u32(ev_no_action);  // EventType
  for (int i = 0; i < 20; i++) w.u8(0);
  w.u32(16 + 4 + 4 + 4 + 2 * 4 + 1);  // EventSize
  for (int i = 0; i < 16; i++) w.u8(i == 8 && !good_signature ? 'e' : signature[i]);  // "Event" as "event"
  w.u32(0);  // platformClass
  w.u8(0);   // specVersionMinor
  w.u8(2);   // specVersionMajor
  w.u8(0);   // specErrata
  w.u8(2);   // uintnSize (UINT64)
  w.u32(2);  // numberOfAlgorithms
  w.u16(tpm_alg_sha1);
  w.u16(20);
  w.u16(tpm_alg_sha256);
  w.u16(32);
  w.u8(0);  // vendorInfoSize
}

// A TCG_PCR_EVENT2 with `digests` digests, SHA-1 first and `second` after it.
inline void write_event2(ByteWriter& w, uint32_t type, uint32_t digests, uint16_t second, uint32_t data_bytes,
                         uint32_t seed) {
  w.u32(seed % 8);  // PCRIndex
  w.u32(type);
  w.u32(digests);
  for (uint32_t d = 0; d < digests; d++) {
    const uint16_t algorithm = d == 0 ? tpm_alg_sha1 : second;
    w.u16(algorithm);
    w.pattern(algorithm == tpm_alg_sha1 ? 20 : 32, seed + d);
  }
  w.u32(data_bytes);
  w.pattern(data_bytes, seed + 100);
}

// A TCG_PCR_EVENT of the TCG 1.2 format, with `event_size` as its EventSize and
// `data_bytes` of data actually written.
inline void write_event1(ByteWriter& w, uint32_t type, uint32_t event_size, uint32_t data_bytes, uint32_t seed) {
  w.u32(seed % 8);
  w.u32(type);
  w.pattern(20, seed);
  w.u32(event_size);
  w.pattern(data_bytes, seed + 100);
}

// A log as handed out: its bytes, where its last event starts and the format that
// GetEventLog answers for.
struct TcgLog {
  uint32_t bytes = 0;
  uint32_t last_offset = 0;
  uint32_t format = tcg_format_2;
};

// The named logs:
//   agile                    header, then two events with both digests
//   agile-bad-signature      the same with one byte of the header's signature changed
//   agile-unknown-algorithm  the last event's second digest names an unlisted algorithm
//   agile-digest-count       the last event has one digest, the header lists two
//   agile-empty-last         the last event has type 0 and EventSize 0
//   tcg12                    two TCG 1.2 events
//   tcg12-wrapping           a TCG 1.2 last event whose EventSize makes the log's
//                            length plus the record's 12 bytes wrap to 4
// False for any other name.
inline bool build_tcg_log(const char* name, ByteWriter& w, TcgLog* log) {
  auto is = [name](const char* other) {
    const char* a = name;
    while (*a != 0 && *a == *other) {
      a++;
      other++;
    }
    return *a == *other;
  };
  if (is("tcg12") || is("tcg12-wrapping")) {
    log->format = tcg_format_1_2;
    write_event1(w, ev_post_code, 10, 10, 1);
    log->last_offset = w.size();
    const uint32_t wrapping_size = 0xFFFFFFF8u - 0x20u - log->last_offset;
    write_event1(w, ev_separator, is("tcg12") ? 4 : wrapping_size, 4, 2);
    log->bytes = w.size();
    return true;
  }
  log->format = tcg_format_2;
  if (is("agile") || is("agile-unknown-algorithm") || is("agile-digest-count") || is("agile-empty-last")) {
    write_spec_id_header(w, true);
  } else if (is("agile-bad-signature")) {
    write_spec_id_header(w, false);
  } else {
    return false;
  }
  write_event2(w, ev_post_code, 2, tpm_alg_sha256, 10, 1);
  log->last_offset = w.size();
  if (is("agile-unknown-algorithm"))
    write_event2(w, ev_separator, 2, tpm_alg_unlisted, 4, 2);
  else if (is("agile-digest-count"))
    write_event2(w, ev_separator, 1, tpm_alg_sha256, 4, 2);
  else if (is("agile-empty-last"))
    write_event2(w, 0, 2, tpm_alg_sha256, 0, 2);
  else
    write_event2(w, ev_separator, 2, tpm_alg_sha256, 4, 2);
  log->bytes = w.size();
  return true;
}

// The size of one event of the final-events table that build_final_events writes.
constexpr uint32_t final_event_bytes = 12 + (2 + 20) + (2 + 32) + 4 + 6;

// An EFI_TCG2_FINAL_EVENTS_TABLE: Version 1, NumberOfEvents as given, `events` events
// (each final_event_bytes long), then 64 zero bytes, which read as no event.
inline void build_final_events(ByteWriter& w, uint64_t number_of_events, uint32_t events) {
  w.u64(1);
  w.u64(number_of_events);
  for (uint32_t i = 0; i < events; i++) write_event2(w, ev_post_code, 2, tpm_alg_sha256, 6, 10 + i);
  for (int i = 0; i < 64; i++) w.u8(0);
}

}  // namespace efiapp

#endif
