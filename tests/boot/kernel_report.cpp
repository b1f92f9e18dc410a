/*
 * Turns the console text of a run into values the tests can compare. Text is split into lines with
 * carriage returns removed, then searched for tagged lines: the kernel's register report, hex
 * dumps and the loader's messages. Input that is missing or cut short gives an empty result, never
 * a partial report or dump.
 */
#include "tests/boot/kernel_report.hpp"

#include <cstdlib>
#include <sstream>

namespace boottest {
namespace {

constexpr const char* kernel_prefix = "ORVANE-KERNEL ";

std::vector<std::string> lines_of(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) {
        // The dump's end marker is compared with the whole line, so a serial console's "\r" would
        // hide it.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool parse_hex(const std::string& text, uint32_t& value) {
    // Exactly eight digits after "0x", so the value always fits 32 bits and a truncated number is
    // refused.
    if (!starts_with(text, "0x") || text.size() != 10) return false;
    char* end = nullptr;
    value = static_cast<uint32_t>(std::strtoul(text.c_str() + 2, &end, 16));
    return *end == '\0';
}

}  // namespace

std::optional<KernelReport> parse_kernel_report(const std::string& output) {
    for (const std::string& line : lines_of(output)) {
        // QEMU or a loader may have printed something on the same line before it.
        const size_t at = line.find(kernel_prefix);
        // The first line with the prefix decides: if it is malformed, the result is nullopt and
        // later lines are not tried.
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
        // A missing field reads as an empty string here, which parse_hex refuses.
        for (const auto& [name, target] : numbers)
            if (!parse_hex(field[name], *target)) return std::nullopt;
        for (const auto& [name, target] : {std::pair{"sctlr", &report.sctlr}, std::pair{"hsctlr", &report.hsctlr}}) {
            uint32_t value = 0;
            // The target is written only after a successful parse; "none" is accepted and leaves
            // it as constructed.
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
    // Counts occurrences, not lines, so two reports run together on one line count as two.
    for (size_t at = output.find(kernel_prefix); at != std::string::npos; at = output.find(kernel_prefix, at + 1))
        ++count;
    return count;
}

std::vector<uint8_t> parse_hex_dump(const std::string& output, const std::string& tag) {
    std::vector<uint8_t> bytes;
    const std::string prefix = tag + " ";
    for (const std::string& line : lines_of(output)) {
        // Bytes are returned only once the end marker is seen; a dump cut off by a hang or reset
        // comes back empty.
        if (line == tag + "-END") return bytes;
        if (!starts_with(line, prefix)) continue;
        const std::string hex = line.substr(prefix.size());
        // Two digits make a byte: "d00dfeed" gives d0 0d fe ed. An odd last digit is dropped.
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
        // Big-endian, as device-tree headers are: 0x1234 bytes are stored as 00 00 12 34.
        for (int i = 0; i < 4; ++i) tree[4 + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
    }
    return tree;
}

std::vector<uint8_t> parse_memory_map_dump(const std::string& output) {
    return parse_hex_dump(output, "ORVANE-MMAP");
}

// A multimap keeps repeated messages, so tests can count them. "ORVANE-LOADER enter mode=X" gives
// key "enter" and value "mode=X"; a lone word gets an empty value.
std::multimap<std::string, std::string> parse_loader_lines(const std::string& output) {
    std::multimap<std::string, std::string> found;
    const std::string prefix = "ORVANE-LOADER ";
    for (const std::string& line : lines_of(output)) {
        const size_t at = line.find(prefix);
        if (at == std::string::npos) continue;
        const std::string rest = line.substr(at + prefix.size());
        const size_t space = rest.find(' ');
        const std::string what = rest.substr(0, space);
        found.emplace(what, space == std::string::npos ? "" : rest.substr(space + 1));
    }
    return found;
}

}  // namespace boottest
