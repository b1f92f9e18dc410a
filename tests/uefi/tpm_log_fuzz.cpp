// libFuzzer target: the TPM event log copy over a log and a final-events table of
// arbitrary bytes. A model of the walk, written apart from the stub's code, predicts
// the record and notes the furthest byte of each region that the walk may read; the
// regions are then handed out in heap blocks of exactly that size, so a read past
// them shows under AddressSanitizer, and the installed record is compared with the
// model's.
//
// Input: flags (1 byte), last-entry offset (4, taken modulo the log's bytes + 1), log
// bytes L (2, taken modulo what remains + 1), L bytes of log, then the final-events
// table's bytes. Flags: bits 0-1 the answer for the crypto-agile format and bits 2-3
// the one for TCG 1.2 (0 refused, 1 success with no location, 2 or 3 the log); bit 4
// the last entry 0; bit 5 a final-events table; bit 6 a last entry before the log.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "fakes/fake_firmware.hpp"
#include "fakes/fake_tcg2.hpp"
#include "fakes/stub_hooks.hpp"
#include "uefi/tables/tpm_log.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// The most that a region may reach beyond the input: larger claims are not run.
constexpr uint64_t region_cap = 1u << 20;
constexpr uint64_t max32 = 0xFFFFFFFFull;

// A region as the firmware holds it: the input's bytes, then zeros. Every read notes
// how far the walk may go.
class Region {
 public:
  explicit Region(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  void reach(uint64_t end) {
    if (end > need_) need_ = end;
  }
  bool too_far() const { return need_ > region_cap; }
  uint64_t need() const { return need_; }

  uint32_t le(uint64_t offset, int bytes) {
    reach(offset + bytes);
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; i--) value = (value << 8) | byte(offset + i);
    return value;
  }
  uint8_t byte(uint64_t offset) const { return offset < bytes_.size() ? bytes_[offset] : 0; }

  // The first `size` bytes, zeros past the input.
  std::vector<uint8_t> first(uint64_t size) const {
    std::vector<uint8_t> out(size, 0);
    for (uint64_t i = 0; i < size && i < bytes_.size(); i++) out[i] = bytes_[i];
    return out;
  }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t need_ = 0;
};

// The log's first event read as its header event: its digest lengths, the first entry
// of each algorithm kept.
struct HeaderModel {
  bool sizes_events = false;
  uint32_t algorithms = 0;
  std::map<uint16_t, uint32_t> lengths;
};

constexpr char spec_id_signature[16] = "Spec ID Event03";

// bound: the bytes before the last entry, or none (0) when the header is the last
// entry or the log is empty. Its own EventSize must give it room for the fields up to
// the algorithm count and, with the table of digest sizes, lie within the bound.
HeaderModel model_header(Region& log, uint64_t bound) {
  HeaderModel h;
  if (bound != 0 && bound < 32) return h;
  const uint64_t header_bytes = 32 + static_cast<uint64_t>(log.le(28, 4));
  if (header_bytes < 60 || (bound != 0 && header_bytes > bound)) return h;
  log.reach(60);
  if (log.le(0, 4) != 0 || log.le(4, 4) != 3) return h;
  for (int i = 0; i < 20; i++)
    if (log.byte(8 + i) != 0) return h;
  for (int i = 0; i < 16; i++)
    if (log.byte(32 + i) != static_cast<uint8_t>(spec_id_signature[i])) return h;
  const uint32_t algorithms = log.le(56, 4);
  if (60 + 4ull * algorithms > header_bytes || algorithms == 0) return h;
  log.reach(60 + 4ull * algorithms);
  if (log.too_far()) return h;
  for (uint32_t i = 0; i < algorithms; i++) h.lengths.emplace(log.le(60 + 4 * i, 2), log.le(62 + 4 * i, 2));
  h.sizes_events = true;
  h.algorithms = algorithms;
  return h;
}

// A TCG_PCR_EVENT2 at `at`: 0 when it is no event.
uint64_t model_event2(Region& r, uint64_t at, const HeaderModel& h) {
  if (!h.sizes_events) return 0;
  if (r.le(at + 8, 4) != h.algorithms) return 0;
  uint64_t end = 12;
  for (uint32_t d = 0; d < h.algorithms; d++) {
    const auto found = h.lengths.find(static_cast<uint16_t>(r.le(at + end, 2)));
    if (found == h.lengths.end()) return 0;
    end += 2 + found->second;
    if (end > max32 || r.too_far()) return 0;
  }
  const uint32_t data_bytes = r.le(at + end, 4);
  if (data_bytes == 0 && r.le(at + 4, 4) == 0) return 0;
  end += 4 + static_cast<uint64_t>(data_bytes);
  return end > max32 ? 0 : end;
}

struct Expected {
  std::vector<EfiTcg2EventLogFormat> formats_asked;
  bool installed = false;
  uint32_t format = 0;
  uint32_t log_length = 0;
  uint32_t final_length = 0;
};

struct Scenario {
  uint8_t flags;
  uint32_t last_offset;
  bool empty() const { return (flags & 0x10) != 0; }
  bool with_table() const { return (flags & 0x20) != 0; }
  bool last_before() const { return (flags & 0x40) != 0; }
  bool answers_with_log(int format) const { return ((flags >> (format == 2 ? 0 : 2)) & 3) >= 2; }
  int answer(int format) const { return (flags >> (format == 2 ? 0 : 2)) & 3; }
};

Expected model(const Scenario& s, Region& log, Region& table) {
  Expected e;
  e.formats_asked.push_back(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2);
  if (s.answers_with_log(2)) {
    e.format = 2;
  } else {
    e.formats_asked.push_back(EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2);
    if (!s.answers_with_log(1)) return e;
    e.format = 1;
  }
  if (!s.empty() && s.last_before()) return e;

  const uint64_t span = s.empty() ? 0 : s.last_offset;
  log.reach(span);
  HeaderModel header;
  if (e.format == 2) header = model_header(log, span);

  uint64_t length = 0;
  if (!s.empty()) {
    const uint64_t last_size = e.format == 1 ? 32 + static_cast<uint64_t>(log.le(span + 28, 4))
                                             : model_event2(log, span, header);
    length = span + last_size;
    if (length > max32 - 12) return e;
  }
  e.installed = true;
  e.log_length = static_cast<uint32_t>(length);
  log.reach(length);

  if (e.format == 2 && s.with_table()) {
    const uint64_t count = table.le(8, 4) | (static_cast<uint64_t>(table.le(12, 4)) << 32);
    const int32_t passes = count == 0 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(count));
    uint64_t sum = 0;
    for (int32_t pass = 0; pass < passes && !table.too_far(); pass++) {
      const uint64_t size = model_event2(table, 16 + sum, header);
      if (size == 0 || sum + size > max32) break;  // later passes would change nothing
      sum += size;
    }
    e.final_length = static_cast<uint32_t>(sum);
  }
  return e;
}

// Bytes in a heap block of exactly their count; a count of 0 still gives a block.
struct Exact {
  explicit Exact(const std::vector<uint8_t>& bytes) : data(new uint8_t[bytes.size()]) {
    if (!bytes.empty()) std::memcpy(data.get(), bytes.data(), bytes.size());
  }
  std::unique_ptr<uint8_t[]> data;
};

uint32_t read32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7 || size > 0x10000) return 0;
  Scenario s{data[0], 0};
  const uint32_t raw_offset = read32(data + 1);
  const size_t rest = size - 7;
  const size_t log_bytes = (data[5] | (data[6] << 8)) % (rest + 1);
  s.last_offset = static_cast<uint32_t>(raw_offset % (log_bytes + 1));
  Region log(std::vector<uint8_t>(data + 7, data + 7 + log_bytes));
  Region table(std::vector<uint8_t>(data + 7 + log_bytes, data + size));
  const Expected e = model(s, log, table);
  if (log.too_far() || table.too_far()) return 0;

  FakeFirmware fw;
  reset_stub_options();
  system_table_ref = &fw.system_table;
  FakeTcg2 tcg2;
  fw.add_protocol(EFI_TCG2_PROTOCOL_GUID, &tcg2);
  Exact log_block(log.first(log.need()));
  Exact table_block(table.first(table.need()));
  if (s.with_table()) fw.add_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, table_block.data.get());
  const uint64_t location = reinterpret_cast<uintptr_t>(log_block.data.get());
  for (int format : {2, 1}) {
    FakeTcg2::Answer& answer = tcg2.answers[static_cast<EfiTcg2EventLogFormat>(format)];
    answer.status = s.answer(format) == 0 ? EFI_UNSUPPORTED : EFI_SUCCESS;
    answer.location = s.answer(format) == 1 ? 0 : location;
    answer.last_entry = s.empty() ? 0 : s.last_before() ? location - 1 - raw_offset % 64 : location + s.last_offset;
  }

  save_tpm_event_log();

  check(tcg2.formats_asked == e.formats_asked);
  check(fw.console.empty());
  const auto* record = static_cast<const uint8_t*>(fw.config_table(tpm_event_log_table_guid));
  check((record != nullptr) == e.installed);
  check(fw.live_pool_buffers() == (e.installed ? 1u : 0u));
  if (record != nullptr) {
    check(read32(record) == e.log_length);
    check(read32(record + 4) == e.final_length);
    check(record[8] == e.format);
    const std::vector<uint8_t> copied = log.first(e.log_length);
    check(e.log_length == 0 || std::memcmp(record + 9, copied.data(), e.log_length) == 0);
    for (int i = 0; i < 3; i++) check(record[9 + e.log_length + i] == 0);
    const std::vector<FakeCall> pools = fw.calls_of("AllocatePool");
    check(!pools.empty() && pools.back().a == e.log_length + 12u && pools.back().c == EfiLoaderData);
    check(reinterpret_cast<const uint8_t*>(pools.back().b) == record);
  }
  check(fw.violations.empty());
  return 0;
}
