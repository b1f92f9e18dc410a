// The seed and TPM log tables on the whole firmware road: where they are made, and
// that a failed boot leaves them installed for the firmware.
#include "fakes/fake_rng.hpp"
#include "fakes/fake_tcg2.hpp"
#include "road_test.hpp"
#include "uefi/tables/rng_seed.hpp"
#include "uefi/tables/tpm_log.hpp"

namespace {

// Boots through the whole firmware road with a fake RNG and a fake TCG2 protocol, and checks when
// the two tables are installed and that they outlast a failed exit. SetUp offers a log with a
// single TCG 1.2 event; each test may then change the fakes' answers, which has to happen before
// boot() runs the entry.
class RoadTables : public RoadTest {
 protected:
  void SetUp() override {
    RoadTest::SetUp();
    fw.add_region(EfiConventionalMemory, 0x40000000, 0x10000);
    fw.set_load_options(u"console=ttyAMA0");
    fw.add_protocol(EFI_RNG_PROTOCOL_GUID, &rng);
    fw.add_protocol(EFI_TCG2_PROTOCOL_GUID, &tcg2);
    log.add_tcg_1_2_event(0, 8, 7);
    tcg2.offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, log.bytes().data(), 0);
  }

  FakeRng rng;
  FakeTcg2 tcg2;
  EventLogBuilder log;
};

TEST_F(RoadTables, TheLogAfterThePlacementAndTheSeedBeforeTheHandOff) {
  ASSERT_TRUE(boot());
  const auto* record = static_cast<const TpmEventLogRecord*>(fw.config_table(tpm_event_log_table_guid));
  ASSERT_NE(record, nullptr);
  // A TCG 1.2 event is a 32-byte header followed by its data, here 7 bytes, so the log is 39 bytes
  // long.
  EXPECT_EQ(record->log_length, 0x20u + 7);
  const auto* seed = static_cast<const RngSeedRecord*>(fw.config_table(rng_seed_table_guid));
  ASSERT_NE(seed, nullptr);
  EXPECT_EQ(seed->seed_size, 32u);

  std::vector<std::string> order;
  for (const FakeCall& c : fw.calls) {
    // Only the first AllocatePages counts, and only if nothing else was noted before it. A table
    // installed earlier would keep "placement" out of the list and fail the comparison.
    if (c.service == "AllocatePages" && order.empty()) order.push_back("placement");
    if (c.service == "InstallConfigurationTable" && c.a == tpm_event_log_table_guid.data1) order.push_back("log");
    if (c.service == "InstallConfigurationTable" && c.a == rng_seed_table_guid.data1) order.push_back("seed");
    if (c.service == "ExitBootServices") order.push_back("exit");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"placement", "log", "seed", "exit"}));
}

TEST_F(RoadTables, AFailedHandOffLeavesBothTablesInstalled) {
  fw.exit_results = {EFI_UNSUPPORTED};
  EXPECT_FALSE(boot());
  // The entry returns its own load error, not the status that ExitBootServices gave.
  EXPECT_EQ(status, EFI_LOAD_ERROR);
  EXPECT_NE(fw.config_table(tpm_event_log_table_guid), nullptr);
  EXPECT_NE(fw.config_table(rng_seed_table_guid), nullptr);
  // The record must still be live pool memory, since the table goes on pointing at it after the
  // entry has returned.
  EXPECT_TRUE(fw.is_pool_buffer(fw.config_table(rng_seed_table_guid)));
}

TEST_F(RoadTables, NeitherStepStopsTheBoot) {
  rng.answers = {0x80000007};  // EFI_DEVICE_ERROR
  tcg2.answers.clear();
  ASSERT_TRUE(boot());
  EXPECT_EQ(fw.config_table(tpm_event_log_table_guid), nullptr);
  EXPECT_EQ(fw.config_table(rng_seed_table_guid), nullptr);
  EXPECT_NE(fw.console_text().find("Failed to obtain seed from EFI_RNG_PROTOCOL"), std::string::npos);
}

}  // namespace
