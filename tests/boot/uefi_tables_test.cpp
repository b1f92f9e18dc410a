// The firmware road's seed, TPM log and PCI steps under real firmware: EDK2 (AAVMF32)
// with virtio-rng, a software TPM (swtpm) and a PCI bridge with devices behind it, and
// U-Boot's EFI loader, which offers no PCI I/O. The kernel dumps the configuration
// tables it finds through "/chosen" and the PCI command registers it reads through
// the ECAM window of the tree; both are checked here.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>

#include "tests/boot/harness/boot_harness.hpp"
#include "tests/boot/harness/sha256.hpp"
#include "tests/boot/harness/uefi_firmware.hpp"

extern char** environ;

namespace boottest {
namespace {

constexpr const char* seed_guid = "1ce1e5bc-7ceb-42f2-81e5-8aadf180f57b";
constexpr const char* tpm_log_guid = "b7799cb0-eca2-4943-9667-1fae07b747fa";
constexpr const char* final_events_guid = "1e2ed096-30e2-4254-bd89-863bbef82325";
constexpr const char* booting_message = "EFI stub: Booting Orvane Kernel...";
constexpr uint8_t log_format_crypto_agile = 2;
constexpr uint32_t ev_no_action = 3;
constexpr uint32_t ev_separator = 4;

template <typename T>
T read_le(const uint8_t* p) {
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= T(p[i]) << (8 * i);
    return v;
}

// EDK2 starts the image through QEMU's -kernel with these load options.
QemuResult boot_under_edk2(const ScratchDir& scratch, const std::string& options,
                           const std::vector<std::string>& devices) {
    std::vector<std::string> arguments = edk2_arguments(Machine{}, scratch);
    arguments.insert(arguments.end(), {"-kernel", image_path("orvane"), "-append", options});
    arguments.insert(arguments.end(), devices.begin(), devices.end());
    return run_qemu(arguments, 120);
}

QemuResult boot_under_uboot(const ScratchDir& scratch, const std::string& options,
                            const std::vector<std::string>& devices) {
    const std::string fat = fat_volume(scratch);
    std::filesystem::copy_file(image_path("orvane"), fat + "/orvane.efi");
    const std::string script = "virtio scan; load virtio 0:1 0x43000000 orvane.efi; setenv bootargs '" + options +
                               "'; bootefi 0x43000000 ${fdtcontroladdr}";
    const std::string tree = uboot_tree_with_script(Machine{}, scratch, script, devices);
    if (tree.empty()) return {};
    std::vector<std::string> arguments = machine_arguments(Machine{});
    arguments.insert(arguments.end(), {"-bios", uboot_path(), "-dtb", tree});
    add_fat_drive(arguments, fat);
    arguments.insert(arguments.end(), devices.begin(), devices.end());
    return run_qemu(arguments, 120);
}

// The kernel's entry and its dump of the configuration tables; failures are recorded.
std::optional<FirmwareTables> booted_tables(const QemuResult& run) {
    EXPECT_FALSE(run.timed_out) << tail_of(run.output);
    EXPECT_NE(run.output.find(booting_message), std::string::npos) << tail_of(run.output);
    const std::optional<KernelReport> kernel = parse_kernel_report(run.output);
    EXPECT_TRUE(kernel) << "no kernel line\n" << tail_of(run.output);
    if (!kernel) return std::nullopt;
    EXPECT_EQ(kernel->status, 0u) << kernel->line;
    std::optional<FirmwareTables> tables = parse_firmware_tables(run.output);
    EXPECT_TRUE(tables) << "no complete dump of the configuration tables\n" << tail_of(run.output);
    if (tables) {
        EXPECT_EQ(tables->problem, "");
    }
    return tables;
}

// The 32 fresh bytes of the seed table, checked for its layout; empty on a failure.
std::vector<uint8_t> seed_of(const FirmwareTables& tables) {
    const ConfigTableDump* seed = find_config_table(tables, seed_guid);
    EXPECT_NE(seed, nullptr) << "no random-seed table";
    if (seed == nullptr) return {};
    EXPECT_EQ(seed->bytes.size(), 36u);
    if (seed->bytes.size() != 36) return {};
    EXPECT_EQ(read_le<uint32_t>(seed->bytes.data()), 32u);
    return std::vector<uint8_t>(seed->bytes.begin() + 4, seed->bytes.end());
}

TEST(UefiTables, SeedOfFreshBytesFromVirtioRngDiffersBetweenBoots) {
    std::vector<std::vector<uint8_t>> seeds;
    for (int boot = 0; boot < 2; ++boot) {
        ScratchDir scratch;
        const QemuResult run = boot_under_edk2(scratch, "", {"-device", "virtio-rng-pci"});
        const std::optional<FirmwareTables> tables = booted_tables(run);
        ASSERT_TRUE(tables);
        seeds.push_back(seed_of(*tables));
        ASSERT_EQ(seeds.back().size(), 32u);
        EXPECT_NE(seeds.back(), std::vector<uint8_t>(32, 0));
    }
    EXPECT_NE(seeds[0], seeds[1]) << "two boots, one seed";
}

TEST(UefiTables, NoRngDeviceGivesNoSeedTable) {
    ScratchDir scratch;
    const std::optional<FirmwareTables> tables = booted_tables(boot_under_edk2(scratch, "", {}));
    ASSERT_TRUE(tables);
    EXPECT_EQ(find_config_table(*tables, seed_guid), nullptr);
    EXPECT_NE(tables->dumps.size(), 0u);
}

// swtpm serving one QEMU run over a socket in the scratch folder; stopped by its
// process id when the test ends.
class SoftwareTpm {
public:
    explicit SoftwareTpm(const ScratchDir& scratch) : socket_(scratch.file("swtpm.sock")) {
        const std::string state = scratch.file("tpm");
        std::filesystem::create_directories(state);
        std::vector<std::string> words = {"swtpm", "socket", "--tpm2", "--tpmstate", "dir=" + state, "--ctrl",
                                          "type=unixio,path=" + socket_};
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "swtpm", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
        for (int i = 0; i < 100 && pid_ > 0 && !std::filesystem::exists(socket_); ++i) usleep(20000);
    }
    ~SoftwareTpm() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    SoftwareTpm(const SoftwareTpm&) = delete;
    SoftwareTpm& operator=(const SoftwareTpm&) = delete;

    bool ready() const { return pid_ > 0 && std::filesystem::exists(socket_); }
    std::vector<std::string> qemu_devices() const {
        return {"-chardev", "socket,id=chrtpm,path=" + socket_, "-tpmdev", "emulator,id=tpm0,chardev=chrtpm",
                "-device", "tpm-tis-device,tpmdev=tpm0"};
    }

private:
    std::string socket_;
    pid_t pid_ = -1;
};

struct LogEvent {
    uint32_t pcr, type;
    size_t offset, size;
    std::map<uint16_t, std::vector<uint8_t>> digests;  // by algorithm
    std::vector<uint8_t> data;
};

// Walks a crypto-agile log as the TCG format reads: the first event is a
// TCG_PCR_EVENT holding a Spec ID header, every further one a
// TCG_PCR_EVENT2 whose digests the header sizes. Stops at the first event that does
// not fit the bytes; `end` is where the walk stopped.
struct LogWalk {
    bool spec_id_header = false;
    std::vector<LogEvent> events;
    size_t end = 0;
};

LogWalk walk_crypto_agile_log(const uint8_t* log, size_t size) {
    LogWalk walk;
    if (size < 0x3C) return walk;
    static const char signature[16] = "Spec ID Event03";
    walk.spec_id_header = read_le<uint32_t>(log) == 0 && read_le<uint32_t>(log + 4) == ev_no_action &&
                          std::memcmp(log + 0x20, signature, 16) == 0;
    const size_t header_size = 0x20 + read_le<uint32_t>(log + 0x1C);
    const uint32_t algorithms = read_le<uint32_t>(log + 0x38);
    if (!walk.spec_id_header || header_size > size || 0x3C + 4 * size_t(algorithms) > header_size) return walk;
    std::map<uint16_t, uint16_t> digest_sizes;
    for (uint32_t i = 0; i < algorithms; ++i)
        digest_sizes[read_le<uint16_t>(log + 0x3C + 4 * i)] = read_le<uint16_t>(log + 0x3C + 4 * i + 2);
    size_t at = header_size;
    walk.end = at;
    while (at + 12 <= size) {
        LogEvent event{read_le<uint32_t>(log + at), read_le<uint32_t>(log + at + 4), at, 0, {}, {}};
        size_t p = at + 12;
        const uint32_t count = read_le<uint32_t>(log + at + 8);
        if (count != algorithms) break;
        bool fits = true;
        for (uint32_t i = 0; i < count && fits; ++i) {
            auto found = p + 2 <= size ? digest_sizes.find(read_le<uint16_t>(log + p)) : digest_sizes.end();
            fits = found != digest_sizes.end() && p + 2 + found->second <= size;
            if (!fits) break;
            event.digests[found->first].assign(log + p + 2, log + p + 2 + found->second);
            p += 2 + found->second;
        }
        if (!fits || p + 4 > size) break;
        const uint32_t data_bytes = read_le<uint32_t>(log + p);
        if (data_bytes > size - p - 4) break;
        event.data.assign(log + p + 4, log + p + 4 + data_bytes);
        p += 4 + data_bytes;
        event.size = p - at;
        walk.events.push_back(std::move(event));
        at = walk.end = p;
    }
    return walk;
}

constexpr uint16_t tpm_alg_sha256 = 0x000B;
constexpr size_t replayed_pcrs = 8;

// The SHA-256 PCRs 0 to 7 as the kernel read them from the TPM (a TPM2_PCR_Read
// response); empty when the response is missing or not that.
std::vector<Sha256Digest> parse_pcr_read(const std::vector<uint8_t>& response) {
    constexpr size_t digests_at = 10 + 4 + 10;  // header, update counter, one selection
    if (response.size() < digests_at + 4 || response[6] || response[7] || response[8] || response[9]) return {};
    auto be = [&](size_t at, int bytes) {
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) v = (v << 8) | response[at + i];
        return v;
    };
    if (be(digests_at, 4) != replayed_pcrs) return {};
    std::vector<Sha256Digest> pcrs;
    for (size_t at = digests_at + 4; pcrs.size() < replayed_pcrs && at + 34 <= response.size(); at += 34) {
        if (be(at, 2) != 32) return {};
        Sha256Digest d;
        std::copy(response.begin() + at + 2, response.begin() + at + 34, d.begin());
        pcrs.push_back(d);
    }
    return pcrs.size() == replayed_pcrs ? pcrs : std::vector<Sha256Digest>{};
}

// Extends PCRs 0 to 7 from zero with every measured event of the log.
std::vector<Sha256Digest> replay_sha256(const LogWalk& walk) {
    std::vector<Sha256Digest> pcrs(replayed_pcrs, Sha256Digest{});
    static const char startup_locality[] = "StartupLocality";
    for (const LogEvent& e : walk.events) {
        if (e.type == ev_no_action) {
            // The locality the TPM was started from is PCR 0's first value.
            if (e.pcr == 0 && e.data.size() == sizeof(startup_locality) + 1 &&
                std::memcmp(e.data.data(), startup_locality, sizeof(startup_locality)) == 0)
                pcrs[0][31] = e.data.back();
            continue;
        }
        auto digest = e.digests.find(tpm_alg_sha256);
        if (e.pcr >= replayed_pcrs || digest == e.digests.end()) continue;
        std::vector<uint8_t> extend(pcrs[e.pcr].begin(), pcrs[e.pcr].end());
        extend.insert(extend.end(), digest->second.begin(), digest->second.end());
        pcrs[e.pcr] = sha256(extend);
    }
    return pcrs;
}

TEST(Sha256, KnownAnswers) {
    const Sha256Digest empty = sha256({});
    EXPECT_EQ(empty[0], 0xe3);
    EXPECT_EQ(empty[31], 0x55);
    const Sha256Digest abc = sha256({'a', 'b', 'c'});
    EXPECT_EQ(abc[0], 0xba);
    EXPECT_EQ(abc[1], 0x78);
    EXPECT_EQ(abc[31], 0xad);
    std::vector<uint8_t> two_blocks(56, 'a');  // the padding spills into a second block
    EXPECT_EQ(sha256(two_blocks)[0], 0xb3);
}

// The TPM log record's layout and its log, walked; the walk is empty on a failure.
LogWalk expect_crypto_agile_log_record(const FirmwareTables& tables, uint32_t& final_events_length) {
    const ConfigTableDump* record = find_config_table(tables, tpm_log_guid);
    EXPECT_NE(record, nullptr) << "no TPM event-log table";
    if (record == nullptr || record->bytes.size() < 12) return {};
    const uint8_t* bytes = record->bytes.data();
    const uint32_t log_length = read_le<uint32_t>(bytes);
    final_events_length = read_le<uint32_t>(bytes + 4);
    EXPECT_EQ(record->bytes.size(), 12u + log_length);
    if (record->bytes.size() != 12u + log_length) return {};
    EXPECT_EQ(bytes[8], log_format_crypto_agile) << "the newer format, which the firmware offers";
    EXPECT_EQ(std::vector<uint8_t>(bytes + 9 + log_length, bytes + 12 + log_length), std::vector<uint8_t>(3, 0));

    // The copy ends where an event ends: a walk of the events by their own sizes lands
    // on log_length.
    LogWalk walk = walk_crypto_agile_log(bytes + 9, log_length);
    EXPECT_TRUE(walk.spec_id_header) << "the log does not start with a Spec ID event";
    EXPECT_FALSE(walk.events.empty());
    EXPECT_EQ(walk.end, log_length) << "the events end at " << walk.end << " of " << log_length;
    std::map<uint32_t, int> separators;
    for (const LogEvent& e : walk.events)
        if (e.type == ev_separator) separators[e.pcr]++;
    for (uint32_t pcr = 0; pcr < 8; ++pcr)
        EXPECT_EQ(separators[pcr], 1) << "the firmware's separator of PCR " << pcr;
    return walk;
}

TEST(UefiTables, TpmLogIsTheFirmwaresWholeCryptoAgileLog) {
    ScratchDir scratch;
    SoftwareTpm tpm(scratch);
    ASSERT_TRUE(tpm.ready()) << "swtpm did not start";
    const QemuResult run = boot_under_edk2(scratch, "", tpm.qemu_devices());
    const std::optional<FirmwareTables> tables = booted_tables(run);
    ASSERT_TRUE(tables);
    uint32_t final_events_length = ~0u;
    const LogWalk walk = expect_crypto_agile_log_record(*tables, final_events_length);
    ASSERT_FALSE(walk.events.empty());

    // The TPM itself holds what the firmware measured: the copied log replays to its
    // PCRs, so no event is missing or extra. PCR 5 has taken the exit's events since.
    const std::vector<Sha256Digest> tpm_pcrs = parse_pcr_read(parse_hex_dump(run.output, "ORVANE-TPM"));
    ASSERT_EQ(tpm_pcrs.size(), replayed_pcrs) << "the kernel could not read the TPM's PCRs";
    const std::vector<Sha256Digest> replayed = replay_sha256(walk);
    for (uint32_t pcr = 0; pcr < replayed_pcrs; ++pcr) {
        if (pcr == 5) continue;
        EXPECT_EQ(replayed[pcr], tpm_pcrs[pcr]) << "PCR " << pcr << " does not replay";
        EXPECT_NE(tpm_pcrs[pcr], Sha256Digest{}) << "PCR " << pcr << " was never extended";
    }

    // Nobody asked for the log before the stub, so no event had gone to the final
    // events yet; the firmware's own table may hold the exit's events by now.
    EXPECT_EQ(final_events_length, 0u);
    const ConfigTableDump* finals = find_config_table(*tables, final_events_guid);
    ASSERT_NE(finals, nullptr) << "EDK2 installs its final-events table";
    ASSERT_GE(finals->bytes.size(), 16u);
    RecordProperty("final_events_at_kernel", std::to_string(read_le<uint64_t>(finals->bytes.data() + 8)));
}

TEST(UefiTables, UBootTcg2GivesItsCryptoAgileLog) {
    ScratchDir scratch;
    SoftwareTpm tpm(scratch);
    ASSERT_TRUE(tpm.ready()) << "swtpm did not start";
    const QemuResult run = boot_under_uboot(scratch, "", tpm.qemu_devices());
    const std::optional<FirmwareTables> tables = booted_tables(run);
    ASSERT_TRUE(tables);
    uint32_t final_events_length = ~0u;
    expect_crypto_agile_log_record(*tables, final_events_length);
    EXPECT_EQ(final_events_length, 0u);

    // With a TPM this U-Boot's RNG protocol reads the TPM, and its GetRNG answers
    // EFI_DEVICE_ERROR: the stub's warning, no retry, no seed table, and the boot goes on.
    EXPECT_NE(run.output.find("EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL\r"), std::string::npos)
        << tail_of(run.output);
    EXPECT_EQ(run.output.find("Retaining bootloader-supplied seed only"), std::string::npos);
    EXPECT_EQ(find_config_table(*tables, seed_guid), nullptr);
}

TEST(UefiTables, NoTpmGivesNoTpmLogTable) {
    ScratchDir scratch;
    const std::optional<FirmwareTables> tables = booted_tables(boot_under_edk2(scratch, "", {}));
    ASSERT_TRUE(tables);
    EXPECT_EQ(find_config_table(*tables, tpm_log_guid), nullptr);
}

// One PCI function as the kernel read it through ECAM.
struct PciFunction {
    uint32_t id = 0, class_word = 0, command = 0;
};

// The ORVANE-PCI-FN lines, by bus/device/function; empty when the dump is missing.
std::map<uint32_t, PciFunction> parse_pci_functions(const std::string& output) {
    std::map<uint32_t, PciFunction> functions;
    if (output.find("ORVANE-PCI-END") == std::string::npos) return functions;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("ORVANE-PCI-FN ", 0) != 0) continue;
        uint32_t bdf, id, class_word, command, header;
        if (std::sscanf(line.c_str(), "ORVANE-PCI-FN bdf=%x id=%x class=%x command=%x header=%x", &bdf, &id,
                        &class_word, &command, &header) == 5)
            functions[bdf] = {id, class_word, command};
    }
    return functions;
}

constexpr uint32_t bridge_bdf = 0x0010;        // 00:02.0, the first free slot
constexpr uint32_t rng_behind_bdf = 0x0108;    // 01:01.0
constexpr uint32_t gpu_behind_bdf = 0x0110;    // 01:02.0
constexpr uint32_t pci_command_memory = 0x2;
constexpr uint32_t pci_command_bus_master = 0x4;

std::map<uint32_t, PciFunction> pci_after_boot(const std::string& options) {
    ScratchDir scratch;
    const QemuResult run = boot_under_edk2(scratch, options,
                                           {"-device", "virtio-rng-pci", "-device", "pci-bridge,chassis_nr=1,id=br1",
                                            "-device", "virtio-rng-pci,bus=br1,addr=1", "-device",
                                            "virtio-gpu-pci,bus=br1,addr=2"});
    booted_tables(run);
    EXPECT_EQ(run.output.find("EFI stub: ERROR"), std::string::npos) << tail_of(run.output);
    std::map<uint32_t, PciFunction> functions = parse_pci_functions(run.output);
    EXPECT_FALSE(functions.empty()) << "no PCI dump\n" << tail_of(run.output);
    return functions;
}

TEST(UefiTables, EarlyPciDmaShutOffStopsTheBridgeAndDisconnectsWhatLiesBehindIt) {
    const std::map<uint32_t, PciFunction> as_left = pci_after_boot("");
    const std::map<uint32_t, PciFunction> shut_off = pci_after_boot("efi=disable_early_pci_dma");
    ASSERT_TRUE(as_left.count(bridge_bdf) && as_left.count(rng_behind_bdf) && as_left.count(gpu_behind_bdf));
    ASSERT_EQ(as_left.size(), shut_off.size());
    EXPECT_EQ(as_left.at(bridge_bdf).class_word, 0x0604u);
    EXPECT_EQ(as_left.at(gpu_behind_bdf).class_word, 0x0380u);

    // Without the option everything is as the firmware left it: in use, bus mastering.
    EXPECT_NE(as_left.at(bridge_bdf).command & pci_command_bus_master, 0u);
    EXPECT_NE(as_left.at(rng_behind_bdf).command & pci_command_bus_master, 0u);

    for (const auto& [bdf, function] : as_left) {
        const uint32_t bus = bdf >> 8;
        const PciFunction& after = shut_off.at(bdf);
        if (bdf == bridge_bdf) {
            EXPECT_EQ(after.command, function.command & ~pci_command_bus_master) << "the bridge stops bus mastering";
        } else if (bus == 0) {
            EXPECT_EQ(after.command, function.command) << "bus 0 is left alone: " << hex(bdf);
        }
    }
    EXPECT_EQ(shut_off.at(rng_behind_bdf).command, 0u) << "its driver disconnected, the device is off";
    // A display controller of class 0x0380 (virtio-gpu) keeps its driver, and so its
    // memory decoding: a framebuffer on it stays readable for the kernel.
    EXPECT_EQ(shut_off.at(gpu_behind_bdf).command, as_left.at(gpu_behind_bdf).command);
    EXPECT_NE(shut_off.at(gpu_behind_bdf).command & pci_command_memory, 0u);
}

// U-Boot offers neither PCI I/O nor, without a device, RNG: both steps pass silently.
TEST(UefiTables, UBootWithoutRngOrPciIoBootsWithoutThoseTables) {
    ScratchDir scratch;
    const QemuResult run = boot_under_uboot(scratch, "efi=disable_early_pci_dma", {});
    const std::optional<FirmwareTables> tables = booted_tables(run);
    ASSERT_TRUE(tables);
    EXPECT_EQ(find_config_table(*tables, seed_guid), nullptr);
    EXPECT_EQ(find_config_table(*tables, tpm_log_guid), nullptr);
    EXPECT_EQ(run.output.find("EFI stub: ERROR"), std::string::npos) << tail_of(run.output);
    EXPECT_EQ(run.output.find("EFI stub: WARNING"), std::string::npos) << tail_of(run.output);
}

TEST(UefiTables, UBootWithVirtioRngGivesASeedTable) {
    ScratchDir scratch;
    const QemuResult run = boot_under_uboot(scratch, "", {"-device", "virtio-rng-pci"});
    const std::optional<FirmwareTables> tables = booted_tables(run);
    ASSERT_TRUE(tables);
    const std::vector<uint8_t> seed = seed_of(*tables);
    EXPECT_EQ(seed.size(), 32u);
    EXPECT_NE(seed, std::vector<uint8_t>(32, 0));
}

}  // namespace
}  // namespace boottest
