// The TPM event log table: the copy of the firmware's log in either format, its length
// from the last event's size, the final events counted, and logs that lie.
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

}  // namespace
