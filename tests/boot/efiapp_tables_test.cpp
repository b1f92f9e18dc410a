// The configuration tables that the image fills from firmware protocols the firmware
// here cannot offer in every form, from the EFI test application: the random seed
// (an RNG protocol of its own and an earlier loader's seed) and the TPM event log (a
// TCG2 protocol whose logs may be hostile). The kernel dumps the tables it finds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/boot/harness/efiapp_run.hpp"
#include "tests/efiapp/tcg_log.hpp"
#include "tests/efiapp/test_patterns.hpp"

namespace boottest {
namespace {

// The random seed: the application's RNG protocol and an earlier loader's seed.

enum class SeedTable { fresh, earlier_kept, none };

struct SeedCase {
    const char* name;
    const char* words;
    std::vector<std::string> calls;  // the algorithms GetRNG was asked for, in order
    SeedTable table;
    uint32_t earlier;                // the earlier seed's bytes (when one is installed)
    uint32_t carried;                // of those, the ones the new record carries
    const char* warnings;            // what the image prints about it, "" for nothing
};

std::vector<uint8_t> seed_record(uint32_t fresh, uint32_t earlier) {
    const uint32_t size = fresh + earlier;
    std::vector<uint8_t> record{uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
    for (uint32_t i = 0; i < fresh; ++i) record.push_back(efiapp::rng_byte(i));
    for (uint32_t i = 0; i < earlier; ++i) record.push_back(efiapp::earlier_seed_byte(i));
    return record;
}

constexpr const char* rng_seed_guid = "1ce1e5bc-7ceb-42f2-81e5-8aadf180f57b";

class EfiAppSeed : public testing::TestWithParam<SeedCase> {};

TEST_P(EfiAppSeed, ReachesTheKernelAsItsSeedTable) {
    const SeedCase& c = GetParam();
    const QemuResult run = run_efiapp(std::string("seed ") + c.words + " -- console=ttyAMA0");

    std::vector<std::string> calls;
    for (const std::string& algorithm : c.calls) calls.push_back("EFIAPP: GetRNG algorithm=" + algorithm + " bytes=0x00000020");
    EXPECT_EQ(lines_starting(run, "EFIAPP: GetRNG "), calls) << tail_of(run.output);
    if (*c.warnings != 0) {
        EXPECT_TRUE(has(run, c.warnings)) << tail_of(run.output);
        EXPECT_EQ(has(run, "Retaining"), std::strstr(c.warnings, "Retaining") != nullptr);
    } else {
        EXPECT_FALSE(has(run, "WARNING")) << tail_of(run.output);
    }
    if (!expect_booted(run)) return;

    const std::optional<FirmwareTables> tables = parse_firmware_tables(run.output);
    ASSERT_TRUE(tables.has_value()) << "the kernel dumped no configuration tables";
    const ConfigTableDump* seed = find_config_table(*tables, rng_seed_guid);
    if (c.table == SeedTable::none) {
        EXPECT_EQ(seed, nullptr) << "a seed table without any seed";
        return;
    }
    ASSERT_NE(seed, nullptr) << "no seed table";
    EXPECT_EQ(seed->bytes, c.table == SeedTable::fresh ? seed_record(32, c.carried) : seed_record(0, c.earlier));
}

// A failing GetRNG with an earlier seed prints two warnings; the second one has no
// line feed, so the next message goes on in its line.
constexpr const char* failed_seed_warning = "EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL\r\n";
constexpr const char* retained_seed_warnings =
    "EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL\r\n"
    "EFI stub: WARNING: Retaining bootloader-supplied seed onlyEFI stub: ";

const SeedCase seed_cases[] = {
    {"fresh_seed_only", "", {"raw"}, SeedTable::fresh, 0, 0, ""},
    {"carries_an_earlier_seed", "earlier=32", {"raw"}, SeedTable::fresh, 32, 32, ""},
    {"carries_512_bytes", "earlier=512", {"raw"}, SeedTable::fresh, 512, 512, ""},
    {"leaves_513_bytes", "earlier=513", {"raw"}, SeedTable::fresh, 513, 0, ""},
    {"replaces_an_empty_earlier_seed", "earlier=0", {"raw"}, SeedTable::fresh, 0, 0, ""},
    {"retries_with_the_default_algorithm", "rng=default-only earlier=16", {"raw", "default"}, SeedTable::fresh, 16, 16,
     ""},
    {"failing_rng_keeps_the_earlier_seed", "rng=fail earlier=64", {"raw"}, SeedTable::earlier_kept, 64, 0,
     retained_seed_warnings},
    {"failing_rng_without_an_earlier_seed", "rng=fail", {"raw"}, SeedTable::none, 0, 0, failed_seed_warning},
    {"no_rng_keeps_the_earlier_seed", "rng=none earlier=16", {}, SeedTable::earlier_kept, 16, 0, ""},
    {"no_rng_and_no_earlier_seed", "rng=none", {}, SeedTable::none, 0, 0, ""},
};

INSTANTIATE_TEST_SUITE_P(Rng, EfiAppSeed, testing::ValuesIn(seed_cases),
                         [](const testing::TestParamInfo<SeedCase>& info) { return info.param.name; });

// The TPM event log from the application's TCG2 protocol, hostile logs included.

enum class TpmCopy {
    whole,        // the log up to the end of its last event
    before_last,  // the last event cannot be sized: the copy ends where it starts
    empty,        // a record with no log bytes
    none,         // no table at all
};

struct TpmCase {
    const char* name;
    const char* words;
    const char* log;                 // the builder's name for the log handed out
    std::vector<uint32_t> formats;   // the formats GetEventLog was asked for, in order
    TpmCopy copy;
    uint32_t final_events;           // the final events the record counts
};

constexpr const char* tpm_log_guid = "b7799cb0-eca2-4943-9667-1fae07b747fa";

// The record the kernel must find: log_length, final_events_length, log_format, the
// log bytes and three zero bytes.
std::vector<uint8_t> tpm_record(const TpmCase& c) {
    std::vector<uint8_t> log(4096);
    efiapp::ByteWriter writer(log.data(), static_cast<uint32_t>(log.size()));
    efiapp::TcgLog meta;
    EXPECT_TRUE(efiapp::build_tcg_log(c.log, writer, &meta)) << c.log;
    const uint32_t length = c.copy == TpmCopy::whole ? meta.bytes : c.copy == TpmCopy::before_last ? meta.last_offset : 0;
    const uint32_t final_bytes = c.final_events * efiapp::final_event_bytes;
    std::vector<uint8_t> record(12 + length, 0);
    efiapp::ByteWriter fields(record.data(), 9);
    fields.u32(length);
    fields.u32(final_bytes);
    fields.u8(meta.format);
    std::copy(log.begin(), log.begin() + length, record.begin() + 9);
    return record;
}

class EfiAppTpm : public testing::TestWithParam<TpmCase> {};

TEST_P(EfiAppTpm, ReachesTheKernelAsItsEventLogTable) {
    const TpmCase& c = GetParam();
    const QemuResult run = run_efiapp(std::string("tpm log=") + c.log + " " + c.words + " -- console=ttyAMA0");

    std::vector<std::string> calls;
    for (uint32_t format : c.formats) calls.push_back("EFIAPP: GetEventLog format=" + std::to_string(format));
    EXPECT_EQ(lines_starting(run, "EFIAPP: GetEventLog "), calls) << tail_of(run.output);
    EXPECT_FALSE(has(run, "Unable to allocate memory for event log"));
    if (!expect_booted(run)) return;

    const std::optional<FirmwareTables> tables = parse_firmware_tables(run.output);
    ASSERT_TRUE(tables.has_value()) << "the kernel dumped no configuration tables";
    const ConfigTableDump* record = find_config_table(*tables, tpm_log_guid);
    if (c.copy == TpmCopy::none) {
        EXPECT_EQ(record, nullptr) << "an event-log table from a log that cannot be copied";
        return;
    }
    ASSERT_NE(record, nullptr) << "no event-log table";
    EXPECT_EQ(record->bytes, tpm_record(c));
}

const TpmCase tpm_cases[] = {
    {"crypto_agile_log", "", "agile", {2}, TpmCopy::whole, 0},
    {"final_events_counted", "final=2 final-events=2", "agile", {2}, TpmCopy::whole, 2},
    {"final_count_past_an_empty_event", "final=3 final-events=1", "agile", {2}, TpmCopy::whole, 1},
    {"huge_final_count", "final=0x7fffffff final-events=2", "agile", {2}, TpmCopy::whole, 2},
    {"negative_final_count", "final=0xffffffff final-events=2", "agile", {2}, TpmCopy::whole, 0},
    {"final_count_in_its_high_word_only", "final=0 final-high=1 final-events=2", "agile", {2}, TpmCopy::whole, 0},
    {"header_signature_differs", "final=2 final-events=2", "agile-bad-signature", {2}, TpmCopy::before_last, 0},
    {"last_event_names_an_unlisted_algorithm", "final=1 final-events=1", "agile-unknown-algorithm", {2},
     TpmCopy::before_last, 1},
    {"last_event_with_too_few_digests", "", "agile-digest-count", {2}, TpmCopy::before_last, 0},
    {"last_event_of_type_and_size_zero", "", "agile-empty-last", {2}, TpmCopy::before_last, 0},
    {"empty_log", "last=zero", "agile", {2}, TpmCopy::empty, 0},
    {"tcg_1_2_only", "final=2 final-events=2", "tcg12", {2, 1}, TpmCopy::whole, 0},
    {"no_log_location", "location=zero", "agile", {2, 1}, TpmCopy::none, 0},
    {"last_entry_before_the_log", "last=before", "agile", {2}, TpmCopy::none, 0},
    {"length_wrapping_the_record_size", "", "tcg12-wrapping", {2, 1}, TpmCopy::none, 0},
    {"location_above_4_gib", "location-high=1", "agile", {2}, TpmCopy::none, 0},
    {"last_entry_above_4_gib", "last-high=1", "agile", {2}, TpmCopy::none, 0},
};

INSTANTIATE_TEST_SUITE_P(Tcg2, EfiAppTpm, testing::ValuesIn(tpm_cases),
                         [](const testing::TestParamInfo<TpmCase>& info) { return info.param.name; });

}  // namespace
}  // namespace boottest
