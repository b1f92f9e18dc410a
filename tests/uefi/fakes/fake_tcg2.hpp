// A fake EFI_TCG2_PROTOCOL that hands out event logs built in host memory, and the
// builder of those logs (TCG 1.2 events, a Spec ID header and
// crypto-agile events, the final-events table).
#ifndef ORVANE_TESTS_UEFI_FAKE_TCG2_HPP
#define ORVANE_TESTS_UEFI_FAKE_TCG2_HPP

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "fake_firmware.hpp"
#include "uefi/firmware/efi_tcg2.hpp"

struct TcgDigestSize {
  uint16_t algorithm;
  uint16_t bytes;
};

constexpr uint16_t tpm_alg_sha1 = 0x0004;
constexpr uint16_t tpm_alg_sha256 = 0x000B;
constexpr uint16_t tpm_alg_sha384 = 0x000C;

// Events appended back to back, without padding.
class EventLogBuilder {
 public:
  // A TCG_PCR_EVENT with data_bytes bytes of event data; returns its offset.
  size_t add_tcg_1_2_event(uint32_t pcr, uint32_t type, uint32_t data_bytes) {
    size_t at = bytes_.size();
    put32(pcr);
    put32(type);
    for (int i = 0; i < 20; i++) bytes_.push_back(0x11);
    put32(data_bytes);
    fill(data_bytes);
    return at;
  }

  // The first event of a crypto-agile log, listing the algorithms.
  size_t add_spec_id_header(const std::vector<TcgDigestSize>& algorithms, const char* signature = "Spec ID Event03") {
    size_t at = bytes_.size();
    put32(0);
    put32(tcg_ev_no_action);
    for (int i = 0; i < 20; i++) bytes_.push_back(0);
    std::vector<uint8_t> data(16, 0);
    std::memcpy(data.data(), signature, std::strlen(signature) + 1 > 16 ? 16 : std::strlen(signature) + 1);
    for (uint8_t b : {0, 0, 0, 0, 0, 2, 0, 2}) data.push_back(b);  // platformClass, 2.0, errata, uintnSize
    put_into(data, static_cast<uint32_t>(algorithms.size()));
    for (const TcgDigestSize& a : algorithms) {
      data.push_back(a.algorithm & 0xFF);
      data.push_back(a.algorithm >> 8);
      data.push_back(a.bytes & 0xFF);
      data.push_back(a.bytes >> 8);
    }
    data.push_back(0);  // vendorInfoSize
    put32(static_cast<uint32_t>(data.size()));
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return at;
  }

  // A TCG_PCR_EVENT2: the digests as (algorithm, length) pairs, then data_bytes of data.
  size_t add_event2(uint32_t type, const std::vector<TcgDigestSize>& digests, uint32_t data_bytes,
                    uint32_t digest_count_field = ~0u) {
    size_t at = bytes_.size();
    put32(7);
    put32(type);
    put32(digest_count_field != ~0u ? digest_count_field : static_cast<uint32_t>(digests.size()));
    for (const TcgDigestSize& d : digests) {
      bytes_.push_back(d.algorithm & 0xFF);
      bytes_.push_back(d.algorithm >> 8);
      for (int i = 0; i < d.bytes; i++) bytes_.push_back(0x22);
    }
    put32(data_bytes);
    fill(data_bytes);
    return at;
  }

  void append_zeros(size_t count) { bytes_.insert(bytes_.end(), count, 0); }
  std::vector<uint8_t>& bytes() { return bytes_; }
  size_t size() const { return bytes_.size(); }

 private:
  void put32(uint32_t v) { put_into(bytes_, v); }
  static void put_into(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void fill(uint32_t count) {
    for (uint32_t i = 0; i < count; i++) bytes_.push_back(static_cast<uint8_t>(0x30 + i));
  }
  std::vector<uint8_t> bytes_;
};

// Bytes in a heap block of exactly their size, so that a read past them shows under
// AddressSanitizer.
struct ExactBytes {
  explicit ExactBytes(const std::vector<uint8_t>& from) : size(from.size()), data(new uint8_t[from.size()]) {
    std::memcpy(data.get(), from.data(), size);
  }
  size_t size;
  std::unique_ptr<uint8_t[]> data;
};

// Bytes that end right at an inaccessible page, so that any read past them faults in
// every build, not only under AddressSanitizer.
class GuardedBytes {
 public:
  explicit GuardedBytes(const std::vector<uint8_t>& from) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    mapped_ = (from.size() + page - 1) / page * page + page;
    void* block = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = block == MAP_FAILED ? nullptr : static_cast<uint8_t*>(block);
    if (base_ == nullptr) return;
    mprotect(base_ + mapped_ - page, page, PROT_NONE);
    data_ = base_ + mapped_ - page - from.size();
    if (!from.empty()) std::memcpy(data_, from.data(), from.size());
  }
  ~GuardedBytes() {
    if (base_ != nullptr) munmap(base_, mapped_);
  }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  uint8_t* data() const { return data_; }

 private:
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t mapped_ = 0;
};

// EFI_TCG2_FINAL_EVENTS_TABLE: Version 1, NumberOfEvents, then the events' bytes.
inline std::vector<uint8_t> final_events_table(uint64_t number_of_events, const std::vector<uint8_t>& events) {
  std::vector<uint8_t> table(16, 0);
  table[0] = 1;
  for (int i = 0; i < 8; i++) table[8 + i] = static_cast<uint8_t>(number_of_events >> (8 * i));
  table.insert(table.end(), events.begin(), events.end());
  return table;
}

struct FakeTcg2 {
  struct Answer {
    EfiStatus status = EFI_UNSUPPORTED;
    uint64_t location = 0;
    uint64_t last_entry = 0;
  };

  EfiTcg2Protocol protocol{};  // first, so that the protocol pointer is the fake's
  std::map<EfiTcg2EventLogFormat, Answer> answers;  // unlisted formats: EFI_UNSUPPORTED
  std::vector<EfiTcg2EventLogFormat> formats_asked;

  FakeTcg2() { protocol.GetEventLog = get_event_log; }

  // The log at `log` (its first event), its last entry at `last_offset`.
  void offer(EfiTcg2EventLogFormat format, const uint8_t* log, size_t last_offset) {
    uint64_t base = reinterpret_cast<uintptr_t>(log);
    answers[format] = {EFI_SUCCESS, base, base + last_offset};
  }

  static EfiStatus get_event_log(EfiTcg2Protocol* self, EfiTcg2EventLogFormat format, EfiPhysicalAddress* location,
                                 EfiPhysicalAddress* last_entry, uint8_t* truncated) {
    FakeTcg2* tcg2 = reinterpret_cast<FakeTcg2*>(self);
    tcg2->formats_asked.push_back(format);
    auto it = tcg2->answers.find(format);
    if (it == tcg2->answers.end()) return EFI_UNSUPPORTED;
    *location = it->second.location;
    *last_entry = it->second.last_entry;
    *truncated = 0;
    return it->second.status;
  }
};

#endif
