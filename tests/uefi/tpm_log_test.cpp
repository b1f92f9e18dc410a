// The TPM event log table: the copy of the firmware's log in either format, its length
// from the last event's size, the final events counted, and logs that lie.
#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

#include "fakes/fake_tcg2.hpp"
#include "uefi/tables/tpm_log.hpp"
#include "uefi_test.hpp"

namespace {

const std::vector<TcgDigestSize> sha256_only = {{tpm_alg_sha256, 32}};
const std::vector<TcgDigestSize> three_banks = {{tpm_alg_sha1, 20}, {tpm_alg_sha256, 32}, {tpm_alg_sha384, 48}};

class TpmLog : public UefiTest {
 protected:
  void SetUp() override {
    UefiTest::SetUp();
    fw.add_protocol(EFI_TCG2_PROTOCOL_GUID, &tcg2);
  }

  // Offers a log in the format, copied to a block of its exact size.
  void offer(EfiTcg2EventLogFormat format, const std::vector<uint8_t>& bytes, size_t last_offset) {
    logs.emplace_back(std::make_unique<ExactBytes>(bytes));
    tcg2.offer(format, logs.back()->data.get(), last_offset);
  }
  void add_final_events(uint64_t number_of_events, const std::vector<uint8_t>& events) {
    logs.emplace_back(std::make_unique<ExactBytes>(final_events_table(number_of_events, events)));
    fw.add_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, logs.back()->data.get());
  }

  const TpmEventLogRecord* record() const {
    return static_cast<const TpmEventLogRecord*>(fw.config_table(tpm_event_log_table_guid));
  }
  std::vector<uint8_t> copied_log() const {
    const auto* bytes = reinterpret_cast<const uint8_t*>(record()) + offsetof(TpmEventLogRecord, log_data);
    return std::vector<uint8_t>(bytes, bytes + record()->log_length);
  }
  std::vector<uint8_t> bytes_after_log() const {
    const auto* bytes = reinterpret_cast<const uint8_t*>(record()) + offsetof(TpmEventLogRecord, log_data);
    return std::vector<uint8_t>(bytes + record()->log_length, bytes + record()->log_length + 3);
  }
  uint64_t pool_size_asked() const {
    auto pools = fw.calls_of("AllocatePool");
    return pools.empty() ? 0 : pools.back().a;
  }
  uint64_t record_memory_type() const {
    auto pools = fw.calls_of("AllocatePool");
    return pools.empty() ? ~0ull : pools.back().c;
  }
  bool nothing_installed() const {
    return record() == nullptr && fw.calls_of("AllocatePool").empty() && fw.live_pool_buffers() == 0;
  }

  FakeTcg2 tcg2;
  std::vector<std::unique_ptr<ExactBytes>> logs;
};

TEST_F(TpmLog, CryptoAgileLogIsCopiedUpToTheEndOfItsLastEvent) {
  EventLogBuilder log;
  log.add_spec_id_header(sha256_only);
  log.add_event2(1, sha256_only, 5);
  const size_t last = log.add_event2(2, sha256_only, 10);
  ASSERT_EQ(log.size() - last, 60u) << "12 + 2 + 32 + 4 + 10";
  log.append_zeros(64);  // free room behind the last event, not part of the log
  offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log.bytes(), last);

  save_tpm_event_log();
  ASSERT_NE(record(), nullptr);
  EXPECT_EQ(tcg2.formats_asked, std::vector<EfiTcg2EventLogFormat>{EFI_TCG2_EVENT_LOG_FORMAT_TCG_2});
  EXPECT_EQ(record()->log_length, last + 60);
  EXPECT_EQ(record()->log_format, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2);
  EXPECT_EQ(record()->final_events_length, 0u) << "no final-events table";
  EXPECT_EQ(pool_size_asked(), last + 60 + 12);
  EXPECT_EQ(copied_log(), std::vector<uint8_t>(log.bytes().begin(), log.bytes().begin() + last + 60));
  EXPECT_EQ(bytes_after_log(), std::vector<uint8_t>(3, 0));
  EXPECT_TRUE(fw.console.empty());
}

TEST_F(TpmLog, EveryDigestOfTheLastEventIsSizedByTheHeader) {
  EventLogBuilder log;
  log.add_spec_id_header(three_banks);
  // The digests in another order than the header lists them.
  const size_t last = log.add_event2(4, {{tpm_alg_sha384, 48}, {tpm_alg_sha1, 20}, {tpm_alg_sha256, 32}}, 3);
  offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log.bytes(), last);
  save_tpm_event_log();
  ASSERT_NE(record(), nullptr);
  EXPECT_EQ(record()->log_length, log.size());
  EXPECT_EQ(crypto_agile_event_size(log.bytes().data() + last, log.bytes().data(), last), 12 + 50 + 22 + 34 + 4 + 3u);
}

TEST_F(TpmLog, TheOlderFormatWhenTheNewerIsRefusedOrHasNoLog) {
  EventLogBuilder log;
  log.add_tcg_1_2_event(0, 8, 7);
  const size_t last = log.add_tcg_1_2_event(4, 5, 9);
  // A final-events table that would count, were the newer format in use.
  EventLogBuilder finals;
  finals.add_spec_id_header(sha256_only);
  add_final_events(1, finals.bytes());

  for (EfiStatus newer : {EFI_INVALID_PARAMETER, EFI_SUCCESS}) {
    tcg2.answers[EFI_TCG2_EVENT_LOG_FORMAT_TCG_2] = {newer, 0, 0};
    offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, log.bytes(), last);
    tcg2.formats_asked.clear();
    save_tpm_event_log();
    ASSERT_NE(record(), nullptr);
    EXPECT_EQ(tcg2.formats_asked, (std::vector<EfiTcg2EventLogFormat>{EFI_TCG2_EVENT_LOG_FORMAT_TCG_2,
                                                                      EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2}));
    EXPECT_EQ(record()->log_format, EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2);
    EXPECT_EQ(record()->log_length, last + 0x20 + 9);
    EXPECT_EQ(record()->final_events_length, 0u);
    EXPECT_EQ(copied_log(), log.bytes());
  }
}

TEST_F(TpmLog, NoProtocolNoLogOrNoLocationInstallsNothingSilently) {
  fw.fail("LocateProtocol", 1, EFI_NOT_FOUND);
  save_tpm_event_log();
  EXPECT_TRUE(tcg2.formats_asked.empty());

  save_tpm_event_log();  // both formats refused
  EXPECT_EQ(tcg2.formats_asked.size(), 2u);

  tcg2.answers[EFI_TCG2_EVENT_LOG_FORMAT_TCG_2] = {EFI_SUCCESS, 0, 0x1000};
  tcg2.answers[EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2] = {EFI_SUCCESS, 0, 0x1000};
  save_tpm_event_log();
  EXPECT_EQ(tcg2.formats_asked.size(), 4u);
  EXPECT_TRUE(nothing_installed());
  EXPECT_TRUE(fw.console.empty());
}

TEST_F(TpmLog, AnEmptyLogStillGivesARecord) {
  EventLogBuilder log;
  log.add_spec_id_header(sha256_only);
  offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log.bytes(), 0);
  tcg2.answers[EFI_TCG2_EVENT_LOG_FORMAT_TCG_2].last_entry = 0;
  save_tpm_event_log();
  ASSERT_NE(record(), nullptr);
  EXPECT_EQ(record()->log_length, 0u);
  EXPECT_EQ(pool_size_asked(), 12u);
  EXPECT_EQ(bytes_after_log(), std::vector<uint8_t>(3, 0));
}

TEST_F(TpmLog, AHeaderThatIsTheOnlyEventIsLeftOut) {
  // Sized as a crypto-agile event, the header has no digests: the copy ends before it.
  EventLogBuilder log;
  log.add_spec_id_header(sha256_only);
  offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log.bytes(), 0);
  save_tpm_event_log();
  ASSERT_NE(record(), nullptr);
  EXPECT_EQ(record()->log_length, 0u);
}

TEST_F(TpmLog, ABrokenHeaderSignatureEndsTheCopyBeforeTheLastEvent) {
  for (size_t byte = 0; byte < 16; byte++) {
    EventLogBuilder log;
    log.add_spec_id_header(sha256_only);
    const size_t last = log.add_event2(1, sha256_only, 10);
    log.bytes()[tcg_spec_id_signature + byte] ^= 0x01;
    offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log.bytes(), last);
    EventLogBuilder finals;
    finals.add_event2(1, sha256_only, 4);
    add_final_events(1, finals.bytes());

    save_tpm_event_log();
    ASSERT_NE(record(), nullptr);
    EXPECT_EQ(record()->log_length, last) << "signature byte " << byte;
    EXPECT_EQ(record()->final_events_length, 0u) << "signature byte " << byte;
  }
}

struct HeaderFaultCase {
  const char* name;
  size_t offset;  // in the header event
  uint8_t value;
};

class HeaderFault : public TpmLog, public testing::WithParamInterface<HeaderFaultCase> {};

TEST_P(HeaderFault, MakesEveryEventSizeZero) {
  EventLogBuilder log;
  log.add_spec_id_header(sha256_only);
  const size_t last = log.add_event2(1, sha256_only, 10);
  log.bytes()[GetParam().offset] = GetParam().value;
  offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log.bytes(), last);
  save_tpm_event_log();
  ASSERT_NE(record(), nullptr);
  EXPECT_EQ(record()->log_length, last);
}

const HeaderFaultCase header_fault_cases[] = {
    {"PcrIndexNotZero", tcg_pcr_event_pcr_index, 1},
    {"TypeNotNoAction", tcg_pcr_event_type, 4},
    {"DigestNotZero", tcg_pcr_event_digest + 19, 1},
    {"NoAlgorithms", tcg_spec_id_algorithm_count, 0},
};

INSTANTIATE_TEST_SUITE_P(TpmLog, HeaderFault, testing::ValuesIn(header_fault_cases),
                         [](const testing::TestParamInfo<HeaderFaultCase>& info) { return info.param.name; });

struct LastEventFaultCase {
  const char* name;
  std::vector<TcgDigestSize> digests;
  uint32_t type;
  uint32_t data_bytes;
  uint32_t digest_count_field;  // ~0: the number of digests
};

class LastEventFault : public TpmLog, public testing::WithParamInterface<LastEventFaultCase> {};

TEST_P(LastEventFault, EndsTheCopyBeforeItWhileFinalEventsCountAsUsual) {
  const LastEventFaultCase& c = GetParam();
  EventLogBuilder log;
  log.add_spec_id_header(three_banks);
  log.add_event2(1, three_banks, 6);
  const size_t last = log.add_event2(c.type, c.digests, c.data_bytes, c.digest_count_field);
  offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log.bytes(), last);
  EventLogBuilder finals;
  const size_t first_final = finals.add_event2(1, three_banks, 4);
  add_final_events(1, finals.bytes());

  save_tpm_event_log();
  ASSERT_NE(record(), nullptr);
  EXPECT_EQ(record()->log_length, last);
  EXPECT_EQ(record()->final_events_length, finals.size() - first_final);
  EXPECT_EQ(copied_log(), std::vector<uint8_t>(log.bytes().begin(), log.bytes().begin() + last));
}

const LastEventFaultCase last_event_fault_cases[] = {
    {"UnlistedAlgorithm", {{tpm_alg_sha1, 20}, {0x0012, 32}, {tpm_alg_sha384, 48}}, 1, 4, ~0u},
    {"FewerDigestsThanAlgorithms", {{tpm_alg_sha1, 20}, {tpm_alg_sha256, 32}}, 1, 4, ~0u},
    {"HugeDigestCount", {{tpm_alg_sha1, 20}}, 1, 4, 0xFFFFFFFF},
    {"TypeAndSizeZero", three_banks, 0, 0, ~0u},
};

INSTANTIATE_TEST_SUITE_P(TpmLog, LastEventFault, testing::ValuesIn(last_event_fault_cases),
                         [](const testing::TestParamInfo<LastEventFaultCase>& info) { return info.param.name; });

TEST_F(TpmLog, FinalEventsAreSummedUpToTheFirstThatIsNoEvent) {
  EventLogBuilder log;
  log.add_spec_id_header(sha256_only);
  const size_t last = log.add_event2(1, sha256_only, 10);
  offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log.bytes(), last);

  EventLogBuilder finals;
  finals.add_event2(1, sha256_only, 8);
  const size_t second = finals.add_event2(0, sha256_only, 0);
  finals.add_event2(1, sha256_only, 8);
  add_final_events(3, finals.bytes());
  save_tpm_event_log();
  ASSERT_NE(record(), nullptr);
  EXPECT_EQ(record()->final_events_length, second);
}

struct FinalCountCase {
  const char* name;
  uint64_t number_of_events;
  size_t events_counted;  // of the three in the table
};

class FinalCount : public TpmLog, public testing::WithParamInterface<FinalCountCase> {};

TEST_P(FinalCount, TakesTheLowWordAsASignedCount) {
  EventLogBuilder log;
  log.add_spec_id_header(sha256_only);
  const size_t last = log.add_event2(1, sha256_only, 10);
  offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log.bytes(), last);
  EventLogBuilder finals;
  std::vector<size_t> ends;
  for (uint32_t data : {1, 2, 3}) {
    finals.add_event2(1, sha256_only, data);
    ends.push_back(finals.size());
  }
  finals.append_zeros(60);  // the unused rest of the firmware's table
  add_final_events(GetParam().number_of_events, finals.bytes());

  save_tpm_event_log();
  ASSERT_NE(record(), nullptr);
  const size_t expected = GetParam().events_counted == 0 ? 0 : ends[GetParam().events_counted - 1];
  EXPECT_EQ(record()->final_events_length, expected);
  EXPECT_EQ(record_memory_type(), static_cast<uint64_t>(EfiLoaderData)) << "the kernel keeps it";
}

const FinalCountCase final_count_cases[] = {
    {"None", 0, 0},
    {"Two", 2, 2},
    {"Three", 3, 3},
    {"LowWordZeroHighWordNot", 0x100000000ull, 0},
    {"LowWordNegative", 0x80000003ull, 0},
    // A count far beyond the table stops at the zeros behind its events.
    {"HugeCount", 0x7FFFFFFFull, 3},
};

INSTANTIATE_TEST_SUITE_P(TpmLog, FinalCount, testing::ValuesIn(final_count_cases),
                         [](const testing::TestParamInfo<FinalCountCase>& info) { return info.param.name; });

TEST_F(TpmLog, ExhaustedPoolIsTheOneFailureReported) {
  EventLogBuilder log;
  const size_t last = log.add_tcg_1_2_event(0, 8, 7);
  offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, log.bytes(), last);
  fw.fail("AllocatePool", 0, EFI_OUT_OF_RESOURCES);
  save_tpm_event_log();
  EXPECT_EQ(record(), nullptr);
  EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Unable to allocate memory for event log\r\n");
}

TEST_F(TpmLog, ARefusedInstallationFreesTheRecordSilently) {
  EventLogBuilder log;
  const size_t last = log.add_tcg_1_2_event(0, 8, 7);
  offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, log.bytes(), last);
  fw.fail("InstallConfigurationTable", 0, EFI_OUT_OF_RESOURCES);
  save_tpm_event_log();
  EXPECT_EQ(record(), nullptr);
  ASSERT_EQ(fw.calls_of("FreePool").size(), 1u);
  EXPECT_EQ(fw.calls_of("FreePool")[0].a, fw.calls_of("AllocatePool")[0].b);
  EXPECT_EQ(fw.live_pool_buffers(), 0u);
  EXPECT_TRUE(fw.console.empty());
}

// Logs whose numbers would wrap the 32-bit length or lead the walk out of the bytes
// the firmware handed out: nothing is copied.
TEST_F(TpmLog, ALastEntryBeforeTheFirstIsRefused) {
  EventLogBuilder log;
  log.add_tcg_1_2_event(0, 8, 7);
  offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, log.bytes(), 0);
  tcg2.answers[EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2].last_entry -= 0x20;
  save_tpm_event_log();
  EXPECT_TRUE(nothing_installed());
  EXPECT_TRUE(fw.console.empty());
}

TEST_F(TpmLog, ALengthThatWrapsIsRefused) {
  // The last event's size past 32 bits; the length past 32 bits; only the length + 12.
  for (uint32_t event_size : {0xFFFFFFFFu, 0xFFFFFFD4u, 0xFFFFFFB8u}) {
    EventLogBuilder log;
    log.add_tcg_1_2_event(0, 8, 0);
    const size_t last = log.add_tcg_1_2_event(0, 8, 0);
    std::memcpy(&log.bytes()[last + tcg_pcr_event_size], &event_size, 4);
    offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, log.bytes(), last);
    save_tpm_event_log();
    EXPECT_TRUE(nothing_installed()) << "EventSize " << std::hex << event_size;
  }

  // A crypto-agile last event whose size fits 32 bits but the length does not.
  EventLogBuilder log;
  log.add_spec_id_header(sha256_only);
  const size_t last = log.add_event2(1, sha256_only, 0);
  const uint32_t data_bytes = 0xFFFFFFC0;
  std::memcpy(&log.bytes()[last + 12 + 34], &data_bytes, 4);
  ASSERT_EQ(crypto_agile_event_size(log.bytes().data() + last, log.bytes().data(), last), 0xFFFFFFF2u);
  offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log.bytes(), last);
  save_tpm_event_log();
  EXPECT_TRUE(nothing_installed());
}

TEST_F(TpmLog, AnEventLargerThan32BitsIsNoEvent) {
  // In 32-bit arithmetic its size would wrap to a few bytes.
  EventLogBuilder log;
  log.add_spec_id_header(sha256_only);
  const size_t last = log.add_event2(1, sha256_only, 0);
  const uint32_t data_bytes = 0xFFFFFFF0;
  std::memcpy(&log.bytes()[last + 12 + 34], &data_bytes, 4);
  EXPECT_EQ(crypto_agile_event_size(log.bytes().data() + last, log.bytes().data(), last), 0u);
  offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log.bytes(), last);
  save_tpm_event_log();
  ASSERT_NE(record(), nullptr);
  EXPECT_EQ(record()->log_length, last);
}

TEST_F(TpmLog, AHeaderWhoseAlgorithmTableLeavesItsEventIsNoHeader) {
  // numberOfAlgorithms far beyond the header's own data, and a last event whose digest
  // count matches it: the table's entries are never read past the header.
  EventLogBuilder log;
  log.add_spec_id_header(sha256_only);
  const size_t last = log.add_event2(1, sha256_only, 4, 0x40000000);
  const uint32_t count = 0x40000000;
  std::memcpy(&log.bytes()[tcg_spec_id_algorithm_count], &count, 4);
  offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log.bytes(), last);
  save_tpm_event_log();
  ASSERT_NE(record(), nullptr);
  EXPECT_EQ(record()->log_length, last);
}

TEST_F(TpmLog, AHeaderReachingPastTheLastEntryIsNoHeader) {
  EventLogBuilder log;
  log.add_spec_id_header(sha256_only);
  const size_t last = log.add_event2(1, sha256_only, 4);
  // The header's EventSize claims the bytes of the last event as its own.
  uint32_t header_data;
  std::memcpy(&header_data, &log.bytes()[tcg_pcr_event_size], 4);
  header_data += 8;
  std::memcpy(&log.bytes()[tcg_pcr_event_size], &header_data, 4);
  offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log.bytes(), last);
  save_tpm_event_log();
  ASSERT_NE(record(), nullptr);
  EXPECT_EQ(record()->log_length, last);
}

TEST_F(TpmLog, FieldsAtOddAddressesAreReadByteByByte) {
  // The log handed out from an odd address: every field is unaligned.
  EventLogBuilder log;
  log.append_zeros(1);
  log.add_spec_id_header(sha256_only);
  const size_t last = log.add_event2(1, sha256_only, 10);
  ExactBytes bytes(log.bytes());
  tcg2.offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, bytes.data.get() + 1, last - 1);
  save_tpm_event_log();
  ASSERT_NE(record(), nullptr);
  EXPECT_EQ(record()->log_length, last - 1 + 60);
}

// The 32-bit firmware's addresses: 64-bit values of which only a pointer's width can
// be memory. Where pointers hold every 64-bit value these cases cannot arise.
bool pointers_are_32_bits() { return sizeof(EfiUintn) == 4; }

struct HighWordCase {
  const char* name;
  uint64_t location_high;    // added to the log's location
  uint64_t last_entry_high;  // added to its last entry
  bool empty_log;            // the last entry 0
  bool location_zero_low;    // the location exactly 4 GiB
};

class HighWord : public TpmLog, public testing::WithParamInterface<HighWordCase> {};

TEST_P(HighWord, RefusesTheLogSilently) {
  if (!pointers_are_32_bits()) GTEST_SKIP() << "pointers hold 64-bit addresses here";
  const HighWordCase& c = GetParam();
  EventLogBuilder log;
  log.add_spec_id_header(sha256_only);
  const size_t last = log.add_event2(1, sha256_only, 10);
  offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log.bytes(), last);
  FakeTcg2::Answer& answer = tcg2.answers[EFI_TCG2_EVENT_LOG_FORMAT_TCG_2];
  if (c.location_zero_low) answer.location = 0;
  answer.location += c.location_high;
  answer.last_entry = c.empty_log ? 0 : answer.last_entry + c.last_entry_high;
  save_tpm_event_log();
  EXPECT_TRUE(nothing_installed());
  EXPECT_TRUE(fw.console.empty());
}

const HighWordCase high_word_cases[] = {
    {"LocationOfExactlyFourGiB", 1ull << 32, 0, true, true},
    {"LocationAboveFourGiB", 1ull << 32, 0, false, false},
    {"LastEntryAboveFourGiB", 0, 1ull << 32, false, false},
    {"BothInTheTopHalfOfTheHighWord", 0x80000000ull << 32, 0x80000000ull << 32, false, false},
};

INSTANTIATE_TEST_SUITE_P(TpmLog, HighWord, testing::ValuesIn(high_word_cases),
                         [](const testing::TestParamInfo<HighWordCase>& info) { return info.param.name; });

// Headers whose EventSize gives them too few bytes for the header event's fields, or more
// than lie before the last entry: handed out in bytes that end at an inaccessible
// page, so a field read past them faults.
struct ShortHeaderCase {
  const char* name;
  uint32_t header_event_size;
  size_t last_offset;         // the last entry, from the header
  size_t bytes_after_fixed_fields;  // handed out after the header's first 0x20 bytes
  uint32_t log_length;
};

class ShortHeader : public TpmLog, public testing::WithParamInterface<ShortHeaderCase> {};

TEST_P(ShortHeader, IsNoHeaderAndItsSpecIdFieldsAreNotRead) {
  const ShortHeaderCase& c = GetParam();
  std::vector<uint8_t> bytes(tcg_pcr_event_data, 0);
  bytes[tcg_pcr_event_type] = tcg_ev_no_action;
  std::memcpy(&bytes[tcg_pcr_event_size], &c.header_event_size, 4);
  // As much of the signature as the bytes hold, so that nothing but the size stops a read.
  const char signature[] = "Spec ID Event03";
  for (size_t i = 0; i < c.bytes_after_fixed_fields; i++) bytes.push_back(i < sizeof(signature) ? signature[i] : 0);
  GuardedBytes log(bytes);
  ASSERT_NE(log.data(), nullptr);
  tcg2.offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log.data(), c.last_offset);
  save_tpm_event_log();
  ASSERT_NE(record(), nullptr);
  EXPECT_EQ(record()->log_length, c.log_length);
}

const ShortHeaderCase short_header_cases[] = {
    // The header alone, its EventSize 0: its bytes end after the fixed fields.
    {"TheOnlyEventWithNoData", 0, 0, 0, 0},
    // Its data holds the signature but not the algorithm count.
    {"TheOnlyEventWithTheSignatureOnly", 0x10, 0, 0x10, 0},
    // Claiming the last event's bytes, a TCG_PCR_EVENT2 of 12 bytes, as its own.
    {"ReachingPastTheLastEntry", 0x1D, tcg_pcr_event_data, 12, tcg_pcr_event_data},
};

INSTANTIATE_TEST_SUITE_P(TpmLog, ShortHeader, testing::ValuesIn(short_header_cases),
                         [](const testing::TestParamInfo<ShortHeaderCase>& info) { return info.param.name; });

// A header of every algorithm identifier but 0, each with an empty digest, and events
// that name them in the reverse order: a search of the header for every digest would
// cost the square of the count.
TEST_F(TpmLog, DigestLookupsCostWhatTheWalkReads) {
  std::vector<TcgDigestSize> every_algorithm, reversed;
  for (uint32_t id = 1; id <= 0xFFFF; id++) every_algorithm.push_back({static_cast<uint16_t>(id), 0});
  reversed.assign(every_algorithm.rbegin(), every_algorithm.rend());
  EventLogBuilder log;
  log.add_spec_id_header(every_algorithm);
  const size_t last = log.add_event2(1, reversed, 4);
  const size_t event_bytes = log.size() - last;
  ASSERT_EQ(event_bytes, 12 + 2 * 0xFFFFu + 4 + 4);
  offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log.bytes(), last);
  EventLogBuilder finals;
  finals.add_event2(1, reversed, 4);
  finals.add_event2(1, every_algorithm, 4);
  add_final_events(2, finals.bytes());

  tpm_log_lookup_steps = 0;
  save_tpm_event_log();
  ASSERT_NE(record(), nullptr);
  EXPECT_EQ(record()->log_length, log.size());
  EXPECT_EQ(record()->final_events_length, 2 * event_bytes);
  // Each header entry once, each digest of the three events once.
  EXPECT_LE(tpm_log_lookup_steps, 0xFFFFu + 3 * 0xFFFFu);
  EXPECT_EQ(fw.live_pool_buffers(), 1u) << "only the record is left";
}

struct RepeatedAlgorithmCase {
  const char* name;
  size_t other_algorithms;  // listed before SHA-256's two entries
};

class RepeatedAlgorithm : public TpmLog, public testing::WithParamInterface<RepeatedAlgorithmCase> {};

TEST_P(RepeatedAlgorithm, TakesItsFirstEntry) {
  std::vector<TcgDigestSize> header;
  for (size_t i = 0; i < GetParam().other_algorithms; i++) header.push_back({static_cast<uint16_t>(0x100 + i), 1});
  header.push_back({tpm_alg_sha256, 32});
  header.push_back({tpm_alg_sha256, 48});
  std::vector<TcgDigestSize> digests = header;
  digests.back() = {tpm_alg_sha256, 32};
  EventLogBuilder log;
  log.add_spec_id_header(header);
  const size_t last = log.add_event2(1, digests, 6);
  offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log.bytes(), last);
  save_tpm_event_log();
  ASSERT_NE(record(), nullptr);
  EXPECT_EQ(record()->log_length, log.size());
}

const RepeatedAlgorithmCase repeated_algorithm_cases[] = {
    {"InAShortHeader", 3},
    {"InALongHeader", 40},
};

INSTANTIATE_TEST_SUITE_P(TpmLog, RepeatedAlgorithm, testing::ValuesIn(repeated_algorithm_cases),
                         [](const testing::TestParamInfo<RepeatedAlgorithmCase>& info) { return info.param.name; });

TEST_F(TpmLog, ALongHeaderWithoutPoolForItsIndexSizesNoEvent) {
  std::vector<TcgDigestSize> header;
  for (uint16_t id = 1; id <= 40; id++) header.push_back({id, 2});
  EventLogBuilder log;
  log.add_spec_id_header(header);
  const size_t last = log.add_event2(1, header, 6);
  offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log.bytes(), last);
  EventLogBuilder finals;
  finals.add_event2(1, header, 4);
  add_final_events(1, finals.bytes());
  fw.fail("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  save_tpm_event_log();
  ASSERT_NE(record(), nullptr);
  EXPECT_EQ(record()->log_length, last);
  EXPECT_EQ(record()->final_events_length, 0u);
  EXPECT_TRUE(fw.console.empty());
}

// Events that would end past the top of a 32-bit address space: one page just below
// it (user space of a 32-bit process reaches up to 0xFFFFE000 on a 64-bit kernel), so
// only what is not copied can reach past the page.
class TopOfMemory : public TpmLog {
 protected:
  static constexpr uintptr_t page_address = 0xFFFFD000u;
  static constexpr size_t page_bytes = 0x1000;

  void SetUp() override {
    TpmLog::SetUp();
    if (!pointers_are_32_bits()) GTEST_SKIP() << "no top of the address space within reach";
    void* page = mmap(reinterpret_cast<void*>(page_address), page_bytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (page != reinterpret_cast<void*>(page_address)) {
      if (page != MAP_FAILED) munmap(page, page_bytes);
      GTEST_SKIP() << "the page below the top cannot be mapped here";
    }
    mapped = true;
  }
  void TearDown() override {
    if (mapped) munmap(reinterpret_cast<void*>(page_address), page_bytes);
    TpmLog::TearDown();
  }
  // The bytes placed so that they end at the page's end.
  uint8_t* place(const std::vector<uint8_t>& bytes) {
    uint8_t* at = reinterpret_cast<uint8_t*>(page_address + page_bytes - bytes.size());
    std::memcpy(at, bytes.data(), bytes.size());
    return at;
  }
  // Bytes from an address up to the top of the address space.
  static uint64_t to_top(const uint8_t* at) { return (1ull << 32) - reinterpret_cast<uintptr_t>(at); }

  bool mapped = false;
};

TEST_F(TopOfMemory, AFinalEventEndingPastTheTopEndsTheWalk) {
  EventLogBuilder log;
  log.add_spec_id_header(sha256_only);
  const size_t last = log.add_event2(1, sha256_only, 10);
  offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log.bytes(), last);
  EventLogBuilder finals;
  finals.add_event2(1, sha256_only, 8);
  const size_t second = finals.add_event2(1, sha256_only, 0);
  const std::vector<uint8_t> table = final_events_table(2, finals.bytes());
  uint8_t* at = place(table);
  // The second event's data reaches 1 byte past the top.
  const uint32_t data_bytes = static_cast<uint32_t>(to_top(at) - 16 - second - 50 + 1);
  std::memcpy(at + 16 + second + 46, &data_bytes, 4);
  fw.add_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, at);
  save_tpm_event_log();
  ASSERT_NE(record(), nullptr);
  EXPECT_EQ(record()->final_events_length, second);

  // Up to the last byte below the top it counts.
  const uint32_t fitting = data_bytes - 1;
  std::memcpy(at + 16 + second + 46, &fitting, 4);
  save_tpm_event_log();
  ASSERT_NE(record(), nullptr);
  EXPECT_EQ(record()->final_events_length, to_top(at) - 16);
}

TEST_F(TopOfMemory, ALastEventEndingPastTheTopRefusesTheLog) {
  // Like a length that wraps: the copy would read from the bottom of the address space.
  EventLogBuilder agile;
  agile.add_spec_id_header(sha256_only);
  const size_t last = agile.add_event2(1, sha256_only, 0);
  uint8_t* at = place(agile.bytes());
  const uint32_t past_top = static_cast<uint32_t>(to_top(at + last) - 50 + 1);
  std::memcpy(at + last + 46, &past_top, 4);
  tcg2.offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, at, last);
  save_tpm_event_log();
  EXPECT_TRUE(nothing_installed()) << "crypto-agile";

  tcg2.answers.clear();
  EventLogBuilder older;
  older.add_tcg_1_2_event(0, 8, 7);
  const size_t older_last = older.add_tcg_1_2_event(0, 8, 0);
  at = place(older.bytes());
  const uint32_t older_past_top = static_cast<uint32_t>(to_top(at + older_last) - 0x20 + 1);
  std::memcpy(at + older_last + tcg_pcr_event_size, &older_past_top, 4);
  tcg2.offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, at, older_last);
  save_tpm_event_log();
  EXPECT_TRUE(nothing_installed()) << "TCG 1.2";
}

}  // namespace

