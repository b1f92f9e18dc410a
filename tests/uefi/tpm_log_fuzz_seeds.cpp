// Writes the seeds of the TPM event log fuzzer (tpm_log_fuzz.cpp gives the input's
// layout) into a folder: good logs of both formats as firmware writes them, with and
// without final events, and a header long enough to be indexed.
//   uefi_tpm_log_fuzz_seeds OUT_DIR
#include <cstdio>
#include <string>
#include <vector>

#include "fakes/fake_tcg2.hpp"

namespace {

// Each seed is built in memory and written as one file: EventLogBuilder assembles a log and
// returns the offset of its last event, final_events may add a table, and write_seed packs flags,
// offset, log length, log and table in that order. A failed write does not stop the later seeds
// but turns the exit status into 1; a wrong argument count gives 2.
const std::vector<TcgDigestSize> three_banks = {{tpm_alg_sha1, 20}, {tpm_alg_sha256, 32}, {tpm_alg_sha384, 48}};

// Separate bits of a seed's first byte, so they combine with |.
constexpr uint8_t agile_answered = 0x02, older_answered = 0x08, newer_without_location = 0x01, empty_log = 0x10,
                  with_table = 0x20;

// The offset takes four bytes, low byte first (0x1234 becomes 34 12 00 00), and the log's length
// two, so a log must stay below 64 KiB. The table has no length field: it is whatever follows the
// log.
bool write_seed(const std::string& dir, const char* name, uint8_t flags, size_t last_offset,
                const std::vector<uint8_t>& log, const std::vector<uint8_t>& table) {
  std::vector<uint8_t> bytes = {flags};
  for (int i = 0; i < 4; i++) bytes.push_back(static_cast<uint8_t>(last_offset >> (8 * i)));
  bytes.push_back(static_cast<uint8_t>(log.size()));
  bytes.push_back(static_cast<uint8_t>(log.size() >> 8));
  bytes.insert(bytes.end(), log.begin(), log.end());
  bytes.insert(bytes.end(), table.begin(), table.end());
  FILE* out = std::fopen((dir + "/" + name).c_str(), "wb");
  if (out == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  // Closing comes first, so the file is closed even after a short write, and an error in flushing
  // counts as failure.
  return std::fclose(out) == 0 && written;
}

std::vector<uint8_t> final_events(const std::vector<TcgDigestSize>& banks, int count) {
  EventLogBuilder events;
  for (int i = 0; i < count; i++) events.add_event2(1, banks, 6 + i);
  // Unused room behind the events, which the count leaves out.
  events.append_zeros(32);
  return final_events_table(count, events.bytes());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = true;

  EventLogBuilder agile;
  agile.add_spec_id_header(three_banks);
  agile.add_event2(1, three_banks, 10);
  // The start of the last event, not its end: its 126 bytes (12 + 22 + 34 + 50 + 4 + 4) must be
  // found by parsing.
  const size_t agile_last = agile.add_event2(4, three_banks, 4);
  ok &= write_seed(dir, "agile", agile_answered, agile_last, agile.bytes(), {});
  ok &= write_seed(dir, "agile-final-events", agile_answered | with_table, agile_last, agile.bytes(),
                   final_events(three_banks, 2));
  // Offset 0 alone would make the header the last event; empty_log tells the two apart.
  ok &= write_seed(dir, "agile-empty", agile_answered | empty_log | with_table, 0, agile.bytes(),
                   final_events(three_banks, 1));
  ok &= write_seed(dir, "agile-header-only", agile_answered, 0,
                   std::vector<uint8_t>(agile.bytes().begin(), agile.bytes().begin() + 0x20 + 0x25), {});

  std::vector<TcgDigestSize> many;
  // Twenty algorithms with digests of 0 to 4 bytes: 0x20 gets 2, 0x23 gets none.
  for (uint16_t id = 0x20; id < 0x34; id++) many.push_back({id, static_cast<uint16_t>(id % 5)});
  EventLogBuilder indexed;
  indexed.add_spec_id_header(many);
  const size_t indexed_last = indexed.add_event2(1, many, 3);
  ok &= write_seed(dir, "agile-long-header", agile_answered | with_table, indexed_last, indexed.bytes(),
                   final_events(many, 2));

  EventLogBuilder older;
  older.add_tcg_1_2_event(0, 8, 7);
  const size_t older_last = older.add_tcg_1_2_event(4, 5, 9);
  // The table is present although final events count only with the newer format.
  ok &= write_seed(dir, "tcg12", older_answered | with_table, older_last, older.bytes(),
                   final_events(three_banks, 1));
  ok &= write_seed(dir, "tcg12-after-no-location", newer_without_location | older_answered, older_last,
                   older.bytes(), {});
  return ok ? 0 : 1;
}
