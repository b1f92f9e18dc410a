// The random seed table: fresh bytes from the firmware's RNG, an earlier loader's seed
// carried along, and what every failure prints, releases and leaves in place.
#include <cstring>
#include <deque>
#include <map>
#include <tuple>
#include <vector>

#include "fakes/fake_rng.hpp"
#include "uefi/console.hpp"
#include "uefi/tables/rng_seed.hpp"
#include "uefi_test.hpp"

namespace {

// Runs store_rng_seed and read_rng_bytes against a fake firmware and checks the installed record,
// the algorithms asked for, the console text and the fate of pool memory. The fixture hooks the
// boot table's two pool entries: one notes a buffer's size, the other uses that size to copy the
// bytes just before the real free, so a test can tell whether a seed was cleared before its
// release. An earlier loader's record has to be installed before the call under test. Two
// parameterized suites cover the limit on carrying that record and the failures that come after
// allocation.
constexpr EfiStatus EFI_DEVICE_ERROR = 0x80000007;

const char* const allocation_warning = "EFI stub: WARNING: Failed to allocate memory for RNG seed.\r\n";
const char* const seed_warning = "EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL\r\n";
// Has no line ending, unlike the two above. The tests compare console text exactly, so adding one
// here would fail the cases with an earlier seed.
const char* const retaining_warning = "EFI stub: WARNING: Retaining bootloader-supplied seed only";

class RngSeed : public UefiTest {
 protected:
  void SetUp() override {
    UefiTest::SetUp();
    fw.add_protocol(EFI_RNG_PROTOCOL_GUID, &rng);
    // The hooks are static functions without a context argument and reach the fixture through
    // self, so it is set before they go in. Both real entries are saved first because the hooks
    // forward to them.
    self = this;
    real_allocate_pool = fw.boot.AllocatePool;
    real_free_pool = fw.boot.FreePool;
    fw.boot.AllocatePool = watch_allocate_pool;
    fw.boot.FreePool = watch_free_pool;
  }

  // An earlier loader's record in pool memory: its size word, then bytes 1, 2, 3...
  // (bytes bytes in all past the size word, which may say otherwise).
  RngSeedRecord* install_earlier_record(uint32_t seed_size, size_t bytes) {
    void* memory;
    fw.allocate_pool(4 + bytes, &memory);
    auto* record = static_cast<RngSeedRecord*>(memory);
    record->seed_size = seed_size;
    for (size_t i = 0; i < bytes; i++) reinterpret_cast<uint8_t*>(record)[4 + i] = static_cast<uint8_t>(i + 1);
    // The buffer came straight from the fake, not through the hooked table entry, so its size is
    // noted by hand. Without this entry watch_free_pool would keep no copy and freed() would
    // answer false for the record.
    sizes[record] = 4 + bytes;
    fw.add_config_table(rng_seed_table_guid, record);
    return record;
  }

  const uint8_t* installed_bytes() const { return static_cast<const uint8_t*>(fw.config_table(rng_seed_table_guid)); }
  const RngSeedRecord* installed() const { return static_cast<const RngSeedRecord*>(fw.config_table(rng_seed_table_guid)); }
  bool freed(const void* buffer) const { return freed_bytes.count(const_cast<void*>(buffer)) != 0; }
  static bool all_zero(const std::vector<uint8_t>& bytes, size_t from = 0) {
    for (size_t i = from; i < bytes.size(); i++)
      if (bytes[i] != 0) return false;
    return true;
  }

  FakeRng rng;
  std::vector<EfiMemoryType> pool_types;
  std::map<void*, size_t> sizes;                    // of the buffers this test knows
  std::map<void*, std::vector<uint8_t>> freed_bytes;  // their bytes when they were freed

 private:
  static EfiStatus watch_allocate_pool(EfiMemoryType type, EfiUintn size, void** buffer) {
    self->pool_types.push_back(type);
    EfiStatus status = self->real_allocate_pool(type, size, buffer);
    // *buffer is read only after a success. Frees leave their entries in the map, so a reused
    // address gets its new size here.
    if (status == EFI_SUCCESS) self->sizes[*buffer] = size;
    return status;
  }
  static EfiStatus watch_free_pool(void* buffer) {
    auto known = self->sizes.find(buffer);
    if (known != self->sizes.end()) {
      const auto* bytes = static_cast<const uint8_t*>(buffer);
      // The copy has to come before the real free, after which the buffer's contents can no longer
      // be relied on.
      self->freed_bytes[buffer].assign(bytes, bytes + known->second);
    }
    return self->real_free_pool(buffer);
  }

  static RngSeed* self;
  decltype(EfiBootServices::AllocatePool) real_allocate_pool = nullptr;
  decltype(EfiBootServices::FreePool) real_free_pool = nullptr;
};

RngSeed* RngSeed::self;

TEST_F(RngSeed, NoRngProtocolLeavesEverythingAlone) {
  RngSeedRecord* earlier = install_earlier_record(16, 16);
  fw.fail("LocateProtocol", 0, EFI_NOT_FOUND);
  EXPECT_EQ(store_rng_seed(), EFI_NOT_FOUND);
  // LocateProtocol alone in the filtered sequence shows that the call gave up before it allocated,
  // installed or freed anything.
  EXPECT_EQ(fw.sequence({"LocateProtocol", "AllocatePool", "InstallConfigurationTable", "FreePool"}),
            std::vector<std::string>{"LocateProtocol"});
  EXPECT_EQ(installed(), earlier);
  EXPECT_EQ(earlier->seed_bytes[0], 1);
  EXPECT_TRUE(fw.console.empty());
}

TEST_F(RngSeed, FreshSeedOfThirtyTwoRawBytes) {
  EXPECT_EQ(store_rng_seed(), EFI_SUCCESS);
  ASSERT_NE(installed(), nullptr);
  EXPECT_EQ(installed()->seed_size, 32u);
  // 36 is the 4-byte size word plus 32 seed bytes; seed_size counts only the latter.
  EXPECT_EQ(sizes[const_cast<RngSeedRecord*>(installed())], 36u);
  // The single element also proves that the whole call made just one pool allocation.
  EXPECT_EQ(pool_types, std::vector<EfiMemoryType>{EfiACPIReclaimMemory});
  EXPECT_EQ(rng.algorithms, std::vector<std::string>{"raw"});
  EXPECT_EQ(rng.lengths, std::vector<EfiUintn>{32});
  // The fake hands out 0xC0, 0xC1 and so on, so byte 31 must be 0xDF.
  for (int i = 0; i < 32; i++) EXPECT_EQ(installed()->seed_bytes[i], 0xC0 + i) << i;
  EXPECT_TRUE(fw.console.empty());
  EXPECT_TRUE(freed_bytes.empty()) << "the kernel's record is never freed";
}

TEST_F(RngSeed, FirmwareWithoutTheRawAlgorithmGivesItsDefault) {
  // Answers are used up one per request: the raw request gets this one, and the default request
  // finds none left and succeeds.
  rng.answers = {EFI_UNSUPPORTED};
  EXPECT_EQ(store_rng_seed(), EFI_SUCCESS);
  EXPECT_EQ(rng.algorithms, (std::vector<std::string>{"raw", "default"}));
  ASSERT_NE(installed(), nullptr);
  EXPECT_EQ(installed()->seed_size, 32u);
  EXPECT_EQ(installed()->seed_bytes[0], 0xC0);
  EXPECT_TRUE(fw.console.empty());
}

struct EarlierSeedCase {
  const char* name;
  uint32_t earlier_size;
  bool carried;
};

class EarlierSeed : public RngSeed, public testing::WithParamInterface<EarlierSeedCase> {};

TEST_P(EarlierSeed, IsCarriedUpTo512BytesAndThenClearedAndFreed) {
  const EarlierSeedCase& c = GetParam();
  RngSeedRecord* earlier = install_earlier_record(c.earlier_size, c.earlier_size);
  ASSERT_EQ(store_rng_seed(), EFI_SUCCESS);
  const uint32_t carried = c.carried ? c.earlier_size : 0;
  ASSERT_NE(installed(), earlier) << "the table points at the new record";
  // For 512 earlier bytes the record says 544 and its buffer takes 548. For 513 nothing is
  // carried, which gives 32 and 36 again.
  ASSERT_EQ(installed()->seed_size, 32 + carried);
  EXPECT_EQ(sizes[const_cast<RngSeedRecord*>(installed())], 36 + carried);
  EXPECT_EQ(installed()->seed_bytes[0], 0xC0);
  EXPECT_EQ(installed()->seed_bytes[31], 0xC0 + 31);
  // Carried bytes start at offset 36 of the record, behind the size word and the 32 fresh bytes,
  // and keep their order.
  for (uint32_t i = 0; i < carried; i++)
    ASSERT_EQ(installed_bytes()[36 + i], static_cast<uint8_t>(i + 1)) << "carried byte " << i;

  // A carried seed now lives in the new record, so the old copy must be wiped before it is freed.
  // One that was not carried stays allocated with its contents unchanged, although the table no
  // longer points at it.
  if (c.carried) {
    ASSERT_TRUE(freed(earlier));
    const std::vector<uint8_t>& bytes = freed_bytes[earlier];
    uint32_t size_word;
    std::memcpy(&size_word, bytes.data(), 4);
    EXPECT_EQ(size_word, c.earlier_size) << "the size word is left";
    EXPECT_TRUE(all_zero(bytes, 4)) << "the earlier seed bytes were freed uncleared";
  } else {
    EXPECT_FALSE(freed(earlier));
    EXPECT_TRUE(fw.is_pool_buffer(earlier));
    EXPECT_EQ(earlier->seed_size, c.earlier_size);
    const auto* seed = reinterpret_cast<const uint8_t*>(earlier) + 4;
    for (uint32_t i = 0; i < c.earlier_size; i++) ASSERT_EQ(seed[i], static_cast<uint8_t>(i + 1));
  }
  EXPECT_TRUE(fw.console.empty());
}

const EarlierSeedCase earlier_seed_cases[] = {
    {"of32Bytes", 32, true},
    {"of512Bytes", 512, true},
    {"of513Bytes", 513, false},
    {"ofNoBytes", 0, false},
};

INSTANTIATE_TEST_SUITE_P(RngSeed, EarlierSeed, testing::ValuesIn(earlier_seed_cases),
                         [](const testing::TestParamInfo<EarlierSeedCase>& info) { return info.param.name; });

TEST_F(RngSeed, AnEarlierSizeNearTheTopOfItsRangeIsNotCarried) {
  // A size that would wrap the record's 32-bit size is far above 512: nothing is read.
  RngSeedRecord* earlier = install_earlier_record(0xFFFFFFFC, 8);
  // In 32 bits, 36 + 0xFFFFFFFC wraps to 32, which would look like a small allocation. The buffer
  // really holds 8 seed bytes, so trusting the size word would also read far past its end.
  ASSERT_EQ(store_rng_seed(), EFI_SUCCESS);
  EXPECT_EQ(installed()->seed_size, 32u);
  EXPECT_FALSE(freed(earlier));
}

struct SeedFailureCase {
  const char* name;
  // Statuses for successive requests to the RNG; when empty, the fake succeeds.
  std::deque<EfiStatus> rng_answers;
  bool installation_fails;
  EfiStatus status;
  std::vector<std::string> algorithms;
};

class SeedFailure : public RngSeed, public testing::WithParamInterface<std::tuple<SeedFailureCase, bool>> {};

TEST_P(SeedFailure, ClearsAndFreesTheNewRecordAndKeepsTheEarlierOne) {
  const auto& [c, with_earlier] = GetParam();
  RngSeedRecord* earlier = with_earlier ? install_earlier_record(8, 8) : nullptr;
  rng.answers = c.rng_answers;
  if (c.installation_fails) fw.fail("InstallConfigurationTable", 0, EFI_OUT_OF_RESOURCES);

  EXPECT_EQ(store_rng_seed(), c.status);
  EXPECT_EQ(rng.algorithms, c.algorithms);
  EXPECT_EQ(installed(), earlier);
  // The map holds one entry per freed address, and the new record's size was noted by the
  // allocation hook, so a missing free shows up here as 0.
  ASSERT_EQ(freed_bytes.size(), 1u) << "the new record, and only it, is freed";
  const auto& [record, bytes] = *freed_bytes.begin();
  EXPECT_NE(record, earlier);
  // 44 is 36 plus the 8 earlier bytes: room for them is allocated before the RNG is asked, so even
  // a failed request frees the larger buffer.
  EXPECT_EQ(bytes.size(), with_earlier ? 44u : 36u);
  // Checked from offset 0, so here the size word must be cleared too, unlike in a carried earlier
  // record.
  EXPECT_TRUE(all_zero(bytes)) << "the new record was freed uncleared";
  if (earlier != nullptr) {
    EXPECT_EQ(earlier->seed_size, 8u);
    EXPECT_EQ(earlier->seed_bytes[7], 8);
  }
  EXPECT_EQ(fw.console_text(), std::string(seed_warning) + (with_earlier ? retaining_warning : ""));
  // Only the earlier record may still be allocated; a leaked new record would raise the count by
  // one.
  EXPECT_EQ(fw.live_pool_buffers(), with_earlier ? 1u : 0u);
}

// Only EFI_UNSUPPORTED leads on to the default algorithm; a device error from the raw request ends
// the attempt, so "default" is missing from that row. The status returned is that of the last step
// that failed.
const SeedFailureCase seed_failure_cases[] = {
    {"RawAlgorithmFails", {EFI_DEVICE_ERROR}, false, EFI_DEVICE_ERROR, {"raw"}},
    {"DefaultAlgorithmFailsToo", {EFI_UNSUPPORTED, EFI_DEVICE_ERROR}, false, EFI_DEVICE_ERROR, {"raw", "default"}},
    {"DefaultAlgorithmUnsupportedToo", {EFI_UNSUPPORTED, EFI_UNSUPPORTED}, false, EFI_UNSUPPORTED, {"raw", "default"}},
    {"InstallationFails", {}, true, EFI_OUT_OF_RESOURCES, {"raw"}},
};

INSTANTIATE_TEST_SUITE_P(RngSeed, SeedFailure,
                         testing::Combine(testing::ValuesIn(seed_failure_cases), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<SeedFailureCase, bool>>& info) {
                           // Each row runs twice, for example as InstallationFails and
                           // InstallationFailsWithEarlierSeed.
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "WithEarlierSeed" : "");
                         });

TEST_F(RngSeed, ExhaustedPoolWarnsAndKeepsAnEarlierSeedOfAnySize) {
  fw.fail("AllocatePool", 0, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(store_rng_seed(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(fw.console_text(), allocation_warning);
  // Memory is allocated before any random bytes are requested, so the RNG was never reached.
  EXPECT_TRUE(rng.algorithms.empty());

  // Too large to be carried, still an earlier seed: the retaining line follows, and
  // without its line feed the next message continues it.
  fw.console.clear();
  // The injected failure is still in force for the next call, but this helper takes its memory
  // from the fake directly and is not affected.
  RngSeedRecord* earlier = install_earlier_record(600, 600);
  EXPECT_EQ(store_rng_seed(), EFI_OUT_OF_RESOURCES);
  console_printf(CONSOLE_INFO "next\n");
  EXPECT_EQ(fw.console_text(), std::string(allocation_warning) + retaining_warning + "EFI stub: next\r\n");
  EXPECT_EQ(installed(), earlier);
  EXPECT_TRUE(freed_bytes.empty());
}

TEST_F(RngSeed, PlainReadUsesTheDefaultAlgorithm) {
  uint8_t bytes[5] = {};
  EXPECT_EQ(read_rng_bytes(5, bytes), EFI_SUCCESS);
  EXPECT_EQ(rng.algorithms, std::vector<std::string>{"default"});
  // 0xC4 is the fake's fifth byte, so the whole buffer was filled.
  EXPECT_EQ(bytes[4], 0xC4);
  rng.answers = {EFI_DEVICE_ERROR};
  EXPECT_EQ(read_rng_bytes(5, bytes), EFI_DEVICE_ERROR);
  fw.fail("LocateProtocol", 0, EFI_NOT_FOUND);
  EXPECT_EQ(read_rng_bytes(5, bytes), EFI_NOT_FOUND);
  // Still two requests after three calls: the last one failed to find the protocol and never asked
  // the RNG.
  EXPECT_EQ(rng.algorithms.size(), 2u);
  EXPECT_TRUE(fw.console.empty());
  EXPECT_EQ(fw.config_table(rng_seed_table_guid), nullptr);
}

}  // namespace
