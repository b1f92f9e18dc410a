/*
 * Turns the console text of a run into structures the tests can compare. Each parser splits the
 * whole output into lines again and picks out its own by their prefix, so the parsers share no
 * state and can be called in any order. Numbers go through parse_hex, which takes one fixed form.
 * A dump that spans several lines counts only once its end line is seen, so output cut off by a
 * crash or a timeout is not taken for a complete dump.
 */
#include "tests/boot/harness/kernel_report.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

namespace boottest {
namespace {

constexpr const char* kernel_prefix = "ORVANE-KERNEL ";

std::vector<std::string> lines_of(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) {
        // Console lines end in "\r\n" and getline removes only the "\n". A "\r" left behind would
        // break the exact comparisons with end lines and the last field of a line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Takes exactly "0x" and eight digits, so the result always fits 32 bits. An empty text fails,
// which is how callers notice a field that is absent. A bad digit also fails, but `value` has been
// written by then.
bool parse_hex(const std::string& text, uint32_t& value) {
    if (!starts_with(text, "0x") || text.size() != 10) return false;
    char* end = nullptr;
    value = static_cast<uint32_t>(std::strtoul(text.c_str() + 2, &end, 16));
    return *end == '\0';
}

// The name=value words of a line after its first `skip` words.
std::map<std::string, std::string> fields_of(const std::string& line, size_t skip) {
    std::map<std::string, std::string> field;
    std::istringstream words(line);
    std::string word;
    for (size_t i = 0; i < skip && words >> word; ++i) {
    }
    while (words >> word) {
        const size_t equals = word.find('=');
        // A word without "=" becomes a name with an empty value, so that bare flags such as
        // "unreadable" can be tested with count().
        field[equals == std::string::npos ? word : word.substr(0, equals)] =
            equals == std::string::npos ? "" : word.substr(equals + 1);
    }
    return field;
}

// Bytes ahead of a bad digit stay appended when this returns false, so callers drop the whole
// result in that case.
bool append_hex_bytes(const std::string& hex, std::vector<uint8_t>& bytes) {
    if (hex.size() % 2 != 0) return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(hex[i])) || !std::isxdigit(static_cast<unsigned char>(hex[i + 1])))
            return false;
        bytes.push_back(static_cast<uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    }
    return true;
}

std::string lowercase(std::string text) {
    // The lambda takes an unsigned char because tolower is undefined for negative values other
    // than EOF.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

std::optional<FirmwareTables> parse_firmware_tables(const std::string& output) {
    std::optional<FirmwareTables> found;
    for (const std::string& line : lines_of(output)) {
        // Until the system table line is found, everything else is skipped, including table lines
        // that come too early.
        if (!found) {
            if (!starts_with(line, "ORVANE-EFI-SYSTAB ")) continue;
            found.emplace();
            std::map<std::string, std::string> field = fields_of(line, 1);
            if (!parse_hex(field["addr"], found->system_table)) return std::nullopt;
            // The flags are tested first, so a line that reports a problem need not carry the
            // counts. Its dump still has to be closed by the end line to be returned.
            if (field.count("unreadable")) found->problem = "unreadable";
            else if (field.count("bad-signature")) found->problem = "bad-signature";
            else if (!parse_hex(field["entries"], found->entries) || !parse_hex(field["tables"], found->tables) ||
                     !parse_hex(field["tables-phys"], found->tables_physical))
                return std::nullopt;
            continue;
        }
        if (line == "ORVANE-EFI-TABLES-END") return found;
        if (starts_with(line, "ORVANE-EFI-TABLE ")) {
            std::map<std::string, std::string> field = fields_of(line, 1);
            ConfigTableDump dump;
            uint32_t index = 0;
            dump.guid = field["guid"];
            // The index must equal the number of tables read so far, so a lost, repeated or
            // reordered line rejects the dump. A GUID in its hyphenated form has 36 characters: 32
            // digits and 4 hyphens.
            if (!parse_hex(field["index"], index) || index != found->dumps.size() || dump.guid.size() != 36 ||
                !parse_hex(field["addr"], dump.address) || !parse_hex(field["phys"], dump.physical) ||
                !parse_hex(field["bytes"], dump.declared_bytes))
                return std::nullopt;
            found->dumps.push_back(dump);
        } else if (starts_with(line, "ORVANE-EFI-BYTES ")) {
            std::istringstream words(line);
            std::string tag, index_word, hex;
            words >> tag >> index_word >> hex;
            uint32_t index = 0;
            // Bytes may only continue the latest table: after tables 0 and 1, index 1 is accepted
            // and index 0 is not. A table's bytes can be spread over several such lines, which are
            // joined in order.
            if (found->dumps.empty() || !starts_with(index_word, "index=") ||
                !parse_hex(index_word.substr(6), index) || index + 1 != found->dumps.size() ||
                !append_hex_bytes(hex, found->dumps.back().bytes))
                return std::nullopt;
        }
    }
    // The output ended before the end line, so what was collected is dropped.
    return std::nullopt;
}

const ConfigTableDump* find_config_table(const FirmwareTables& tables, const std::string& guid) {
    // Only the argument is lowered; the dumped GUID is compared as the kernel printed it. The
    // pointer leads into `tables` and is valid only as long as its dumps are left unchanged.
    for (const ConfigTableDump& dump : tables.dumps)
        if (dump.guid == lowercase(guid)) return &dump;
    return nullptr;
}

std::optional<std::vector<uint8_t>> parse_fw_cfg_file(const std::string& output, const std::string& name) {
    // The space at the end keeps a name from matching a longer one that begins the same way.
    const std::string prefix = "ORVANE-FWCFG " + name + " ";
    for (const std::string& line : lines_of(output)) {
        if (!starts_with(line, prefix)) continue;
        std::vector<uint8_t> bytes;
        if (!append_hex_bytes(line.substr(prefix.size()), bytes)) return std::nullopt;
        // A file printed with no digits after its name gives an empty vector, which differs from
        // the nothing returned for a file that was not printed.
        return bytes;
    }
    return std::nullopt;
}

std::optional<KernelReport> parse_kernel_report(const std::string& output) {
    for (const std::string& line : lines_of(output)) {
        // QEMU or a loader may have printed something on the same line before it.
        const size_t at = line.find(kernel_prefix);
        // The first line with the prefix decides: if it cannot be parsed, later ones are not
        // tried.
        if (at == std::string::npos) continue;
        KernelReport report;
        report.line = line.substr(at);
        std::map<std::string, std::string> field;
        std::istringstream words(report.line.substr(std::string(kernel_prefix).size()));
        for (std::string word; words >> word;) {
            const size_t equals = word.find('=');
            if (equals != std::string::npos) field[word.substr(0, equals)] = word.substr(equals + 1);
        }
        const std::pair<const char*, uint32_t*> numbers[] = {
            {"pc", &report.pc}, {"r0", &report.r0}, {"r1", &report.r1}, {"r2", &report.r2},
            {"cpsr", &report.cpsr}, {"size", &report.size}, {"status", &report.status}};
        for (const auto& [name, target] : numbers)
            if (!parse_hex(field[name], *target)) return std::nullopt;
        for (const auto& [name, target] : {std::pair{"sctlr", &report.sctlr}, std::pair{"hsctlr", &report.hsctlr}}) {
            uint32_t value = 0;
            // These two may be "none", which leaves the optional empty. A missing or malformed
            // field is still an error, so an empty optional means that the kernel said so.
            if (parse_hex(field[name], value)) *target = value;
            else if (field[name] != "none") return std::nullopt;
        }
        report.bytes = field["bytes"];
        report.map = field["map"];
        if (report.bytes.empty() || report.map.empty()) return std::nullopt;
        return report;
    }
    return std::nullopt;
}

size_t count_kernel_lines(const std::string& output) {
    size_t count = 0;
    // Counts the prefix wherever it stands, so two reports run together on one line count as two.
    for (size_t at = output.find(kernel_prefix); at != std::string::npos; at = output.find(kernel_prefix, at + 1))
        ++count;
    return count;
}

std::vector<uint8_t> parse_hex_dump(const std::string& output, const std::string& tag) {
    std::vector<uint8_t> bytes;
    const std::string prefix = tag + " ";
    for (const std::string& line : lines_of(output)) {
        // The first end line finishes the dump, so a second dump under the same tag is not read.
        // The end line has "-" where `prefix` has a space and cannot be taken for data.
        if (line == tag + "-END") return bytes;
        if (!starts_with(line, prefix)) continue;
        const std::string hex = line.substr(prefix.size());
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    }
    return {};
}

std::vector<uint8_t> parse_tree_dump(const std::string& output) {
    std::vector<uint8_t> tree = parse_hex_dump(output, "ORVANE-DTB");
    // The kernel dumps only the used part of a tree (a 2 MiB hand-off buffer holds
    // much less): the header's total size is made to say so, for dtc.
    if (tree.size() >= 8) {
        const uint32_t size = static_cast<uint32_t>(tree.size());
        // The total size is the big-endian word at offset 4 of the header: 0x1234 bytes are stored
        // as 00 00 12 34.
        for (int i = 0; i < 4; ++i) tree[4 + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
    }
    return tree;
}

std::vector<uint8_t> parse_memory_map_dump(const std::string& output) {
    return parse_hex_dump(output, "ORVANE-MMAP");
}

std::multimap<std::string, std::string> parse_loader_lines(const std::string& output) {
    std::multimap<std::string, std::string> found;
    const std::string prefix = "ORVANE-LOADER ";
    for (const std::string& line : lines_of(output)) {
        const size_t at = line.find(prefix);
        if (at == std::string::npos) continue;
        const std::string rest = line.substr(at + prefix.size());
        const size_t space = rest.find(' ');
        // With no space in `rest`, the count is npos and the whole rest becomes the key, with an
        // empty value. Repeated keys are all kept, in the order they were printed.
        const std::string what = rest.substr(0, space);
        found.emplace(what, space == std::string::npos ? "" : rest.substr(space + 1));
    }
    return found;
}

}  // namespace boottest
