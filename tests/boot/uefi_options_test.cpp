// The boot options that change what the UEFI stub does, under real firmware: EDK2
// (AAVMF32) starts the image through -kernel with the options in -append. "quiet"
// leaves only the lines printed before the options are read, "efi=debug" adds the
// debug lines, and "efi=novamap" keeps SetVirtualAddressMap from being called; without
// it the runtime descriptors of the kernel's final map carry the virtual layout the
// stub built, and the firmware has moved its own pointers to it.
#include <gtest/gtest.h>
#include <libfdt.h>

#include <sstream>

#include "tests/boot/harness/boot_harness.hpp"
#include "tests/boot/harness/uefi_firmware.hpp"

namespace boottest {
namespace {

constexpr const char* prefix = "EFI stub: ";
constexpr uint64_t efi_memory_runtime = uint64_t(1) << 63;
constexpr uint64_t runtime_va_base = 0x20000000;
constexpr uint32_t kernel_reserve_below_image = 0x5000;  // the reserve starts 12 KiB above the 2 MiB base

struct Descriptor {
    uint32_t type = 0;
    uint64_t physical = 0, virtual_start = 0, pages = 0, attribute = 0;
};

template <typename T>
T read_le(const uint8_t* p) {
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= T(p[i]) << (8 * i);
    return v;
}

// The runtime descriptors of the final map, in map order, at the descriptor size that
// "/chosen" gives.
std::vector<Descriptor> runtime_descriptors(const std::string& output) {
    const std::vector<uint8_t> tree = parse_tree_dump(output);
    const int chosen = tree.empty() ? -1 : fdt_path_offset(tree.data(), "/chosen");
    EXPECT_GE(chosen, 0) << "no /chosen in the kernel's tree dump";
    if (chosen < 0) return {};
    int length = 0;
    const auto* cell = static_cast<const uint8_t*>(fdt_getprop(tree.data(), chosen, "orvane,uefi-mmap-desc-size", &length));
    EXPECT_TRUE(cell != nullptr && length == 4);
    if (cell == nullptr || length != 4) return {};
    const uint32_t stride = uint32_t(cell[0]) << 24 | uint32_t(cell[1]) << 16 | uint32_t(cell[2]) << 8 | cell[3];
    EXPECT_GE(stride, 40u);
    if (stride < 40) return {};

    const std::vector<uint8_t> map = parse_memory_map_dump(output);
    EXPECT_FALSE(map.empty()) << "the kernel dumped no memory map";
    std::vector<Descriptor> runtime;
    for (size_t at = 0; at + stride <= map.size(); at += stride) {
        const uint8_t* d = map.data() + at;
        Descriptor descriptor{read_le<uint32_t>(d), read_le<uint64_t>(d + 8), read_le<uint64_t>(d + 16),
                              read_le<uint64_t>(d + 24), read_le<uint64_t>(d + 32)};
        if (descriptor.attribute & efi_memory_runtime) runtime.push_back(descriptor);
    }
    return runtime;
}

// The virtual addresses the stub gives the runtime regions: packed upwards from
// runtime_va_base in map order, each keeping its offset within 64 KiB, and a 2 MiB
// region on a 2 MiB boundary keeping its 2 MiB alignment.
std::vector<uint64_t> expected_virtual_layout(const std::vector<Descriptor>& runtime) {
    std::vector<uint64_t> layout;
    uint64_t base = runtime_va_base;
    for (const Descriptor& d : runtime) {
        const uint64_t start = d.physical & ~uint64_t(0xFFFF);
        const uint64_t size = d.physical + d.pages * 4096 - start;
        const uint64_t alignment = d.physical % 0x200000 == 0 && size >= 0x200000 ? 0x200000 : 0x10000;
        base = ((base - 1) | (alignment - 1)) + 1;
        layout.push_back(base + (d.physical - start));
        base += size;
    }
    return layout;
}

// The address that a runtime descriptor of the map gives a physical address, or 0.
uint64_t virtual_of(const std::vector<Descriptor>& runtime, uint64_t physical) {
    for (const Descriptor& d : runtime)
        if (physical >= d.physical && physical < d.physical + d.pages * 4096) return d.virtual_start + (physical - d.physical);
    return 0;
}

// Every line of the stub's own, from its prefix on, without the line end.
std::vector<std::string> stub_lines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find(prefix);
        if (at == std::string::npos) continue;
        line = line.substr(at + std::char_traits<char>::length(prefix));
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool has_line(const std::vector<std::string>& lines, const std::string& wanted) {
    for (const std::string& line : lines)
        if (line == wanted) return true;
    return false;
}

enum class Messages { normal, quiet, debug };

struct OptionsCase {
    const char* name;
    const char* command_line;
    Messages messages;
    bool novamap;
};

class UefiOptions : public testing::TestWithParam<OptionsCase> {};

TEST_P(UefiOptions, SteerMessagesAndTheRuntimeMap) {
    const OptionsCase& c = GetParam();
    ScratchDir scratch;
    std::vector<std::string> arguments = edk2_arguments(Machine{}, scratch);
    arguments.insert(arguments.end(), {"-kernel", image_path("orvane"), "-append", c.command_line});
    const QemuResult run = run_qemu(arguments, 120);

    Expected expected;
    expected.pc.reset();
    expected.r1 = 0xFFFFFFFF;
    expected.kernel_size = file_size(kernel_path("test-kernel"));
    expected.map = "none";
    const std::optional<KernelReport> kernel = expect_kernel_entry(run, expected);
    ASSERT_TRUE(kernel);

    const std::vector<std::string> lines = stub_lines(run.output);
    // Printed before the options are read, so at every level.
    EXPECT_TRUE(has_line(lines, "Entering in SVC mode with MMU enabled")) << tail_of(run.output);
    const std::string debug_line = "DEBUG: image addr == " + hex(kernel->pc) +
                                   ", reserve_addr == " + hex(kernel->pc - kernel_reserve_below_image);
    switch (c.messages) {
    case Messages::quiet:
        for (const std::string& line : lines) {
            EXPECT_TRUE(line == "Entering in SVC mode with MMU enabled" || line.rfind("ERROR: ", 0) == 0)
                << "shown under quiet: " << line;
        }
        break;
    case Messages::normal:
    case Messages::debug:
        EXPECT_TRUE(has_line(lines, "Booting Orvane Kernel...")) << tail_of(run.output);
        EXPECT_TRUE(has_line(lines, "Using DTB from configuration table")) << tail_of(run.output);
        EXPECT_TRUE(has_line(lines, "Exiting boot services...")) << tail_of(run.output);
        break;
    }
    if (c.messages == Messages::debug) {
        EXPECT_TRUE(has_line(lines, debug_line)) << "no line \"" << debug_line << "\"\n" << tail_of(run.output);
    } else {
        for (const std::string& line : lines) EXPECT_NE(line.rfind("DEBUG: ", 0), 0u) << line;
    }

    const std::vector<Descriptor> runtime = runtime_descriptors(run.output);
    ASSERT_FALSE(runtime.empty()) << "the final map has no runtime descriptor";
    const std::optional<FirmwareTables> tables = parse_firmware_tables(run.output);
    ASSERT_TRUE(tables) << "no dump of the system table";
    if (c.novamap) {
        for (const Descriptor& d : runtime)
            EXPECT_EQ(d.virtual_start, d.physical) << "runtime descriptor at " << hex(uint32_t(d.physical));
        // The firmware was never told of a virtual map, so its pointers stayed physical.
        EXPECT_EQ(tables->tables, tables->tables_physical);
    } else {
        const std::vector<uint64_t> layout = expected_virtual_layout(runtime);
        for (size_t i = 0; i < runtime.size(); ++i)
            EXPECT_EQ(runtime[i].virtual_start, layout[i]) << "runtime descriptor at " << hex(uint32_t(runtime[i].physical));
        // SetVirtualAddressMap took this layout: the firmware moved its pointer to the
        // configuration table to the virtual address of the same byte.
        EXPECT_EQ(tables->tables, virtual_of(runtime, tables->tables_physical))
            << hex(tables->tables) << " for " << hex(tables->tables_physical);
    }
}

const OptionsCase options_cases[] = {
    {"no_options", "console=ttyAMA0", Messages::normal, false},
    {"quiet", "quiet", Messages::quiet, false},
    {"efi_debug", "efi=debug", Messages::debug, false},
    {"efi_novamap", "efi=novamap", Messages::normal, true},
    {"efi_debug_novamap", "efi=debug,novamap", Messages::debug, true},
    {"novamap_cleared_by_later_efi", "efi=novamap efi=debug", Messages::debug, false},
    {"debug_then_quiet", "efi=debug quiet", Messages::quiet, false},
};

INSTANTIATE_TEST_SUITE_P(Boot, UefiOptions, testing::ValuesIn(options_cases),
                         [](const testing::TestParamInfo<OptionsCase>& info) { return info.param.name; });

}  // namespace
}  // namespace boottest
