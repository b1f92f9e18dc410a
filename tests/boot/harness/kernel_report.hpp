// What the test kernel and the test loader printed, parsed from a run's output.
#ifndef ORVANE_TESTS_BOOT_KERNEL_REPORT_HPP
#define ORVANE_TESTS_BOOT_KERNEL_REPORT_HPP

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace boottest {

struct KernelReport {
    uint32_t pc = 0, r0 = 0, r1 = 0, r2 = 0, cpsr = 0, size = 0, status = 0;
    std::optional<uint32_t> sctlr;   // absent: "none" (entered unprivileged)
    std::optional<uint32_t> hsctlr;  // present only when entered in HYP mode
    std::string bytes;               // "ok" or "bad"
    std::string map;                 // "ok", "none" or "bad"
    std::string line;                // the whole line, for messages
};

// The kernel's line; nothing when the output has none or it cannot be parsed.
std::optional<KernelReport> parse_kernel_report(const std::string& output);

// How many kernel lines the output holds (exactly one is expected).
size_t count_kernel_lines(const std::string& output);

// The bytes of the kernel's "TAG <hex>" lines; empty when the dump is missing or not
// closed by "TAG-END".
std::vector<uint8_t> parse_hex_dump(const std::string& output, const std::string& tag);

// The tree the kernel dumped (ORVANE-DTB lines), its total size set to what was dumped.
std::vector<uint8_t> parse_tree_dump(const std::string& output);

// The firmware's final memory map, as the kernel found it through "/chosen".
std::vector<uint8_t> parse_memory_map_dump(const std::string& output);

// One configuration-table entry as the kernel found it (ORVANE-EFI-TABLE and its
// ORVANE-EFI-BYTES lines).
struct ConfigTableDump {
    std::string guid;           // lowercase registry form
    uint32_t address = 0;       // VendorTable as the system table holds it
    uint32_t physical = 0;      // the same, taken back through the final memory map
    uint32_t declared_bytes = 0;  // what the kernel said it dumped
    std::vector<uint8_t> bytes;
};

// The system table that "/chosen" names and its configuration tables, in table order.
struct FirmwareTables {
    uint32_t system_table = 0;
    std::string problem;        // "unreadable" or "bad-signature"; empty when it was read
    uint32_t entries = 0, tables = 0, tables_physical = 0;
    std::vector<ConfigTableDump> dumps;
};

// Nothing when the kernel printed no ORVANE-EFI-SYSTAB line or its dump is not closed
// by ORVANE-EFI-TABLES-END or cannot be parsed.
std::optional<FirmwareTables> parse_firmware_tables(const std::string& output);

// The first table with this GUID (any letter case), or null.
const ConfigTableDump* find_config_table(const FirmwareTables& tables, const std::string& guid);

// The bytes of a fw_cfg file that the kernel printed (ORVANE-FWCFG <name> <hex>);
// nothing when it printed none.
std::optional<std::vector<uint8_t>> parse_fw_cfg_file(const std::string& output, const std::string& name);

// The test loader's lines "ORVANE-LOADER <what> ...", by <what>: "enter",
// "served-enter-svc", "exception=..." and so on, each with the rest of its line.
std::multimap<std::string, std::string> parse_loader_lines(const std::string& output);

}  // namespace boottest

#endif
