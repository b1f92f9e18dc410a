/*
 * Starts the EFI test application under QEMU by one of three firmware roads and judges what came
 * out on the console. run_efiapp builds the QEMU arguments for the road, and everything after it
 * works on the text of the QemuResult it returns. A test normally calls expect_booted or
 * expect_returned first, two outcomes that exclude each other. After a boot, chosen_of turns the
 * dumped device tree into a Chosen, from which u64_property and bootargs_of read single
 * properties.
 */
#include "tests/boot/harness/efiapp_run.hpp"

#include <gtest/gtest.h>
#include <libfdt.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/boot/harness/uefi_firmware.hpp"

namespace boottest {
namespace {

std::string efiapp_path() { return arm_path("tests/efiapp/efiapp.efi"); }

std::string fat_volume_with_app(const ScratchDir& scratch) {
    const std::string dir = fat_volume(scratch);
    std::filesystem::copy_file(efiapp_path(), dir + "/efiapp.efi");
    return dir;
}

}  // namespace

QemuResult run_efiapp(const std::string& options, const std::vector<std::string>& extra, Road road) {
    // Outlives the QEMU run below, whose arguments can name files made with it.
    ScratchDir scratch;
    std::vector<std::string> arguments;
    switch (road) {
    case Road::edk2_kernel:
        arguments = edk2_arguments(Machine{}, scratch);
        arguments.insert(arguments.end(), {"-kernel", efiapp_path(), "-append", options});
        break;
    case Road::edk2_shell: {
        const std::string fat = fat_volume_with_app(scratch);
        // The stream is a temporary, closed at the end of this statement, so the script is
        // complete on disk before QEMU starts. The application's name stands in front of the
        // options because the shell runs the line as a command.
        std::ofstream(fat + "/startup.nsh") << "fs0:\\efiapp.efi " << options << "\r\n";
        arguments = edk2_arguments(Machine{}, scratch);
        add_fat_drive(arguments, fat);
        break;
    }
    case Road::uboot: {
        const std::string fat = fat_volume_with_app(scratch);
        // `virtio scan` has to come before `load`, which reads from the disk it finds. The options
        // stand between single quotes, so they must not hold one themselves. ${fdtcontroladdr} is
        // left as it is for U-Boot to expand.
        const std::string script = "virtio scan; load virtio 0:1 0x43000000 efiapp.efi; setenv bootargs '" + options +
                                   "'; bootefi 0x43000000 ${fdtcontroladdr}";
        const std::string tree = uboot_tree_with_script(Machine{}, scratch, script);
        // Without a tree there is nothing to run: the caller gets a default QemuResult and QEMU is
        // not started.
        if (tree.empty()) return {};
        arguments = machine_arguments(Machine{});
        arguments.insert(arguments.end(), {"-bios", uboot_path(), "-dtb", tree});
        add_fat_drive(arguments, fat);
        break;
    }
    }
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    QemuResult run = run_qemu(arguments, 120);
    if (road == Road::uboot) {
        // U-Boot's console writes every line feed as "\r\n", also after the "\r" of
        // a "\r\n" it was given: undone, so texts compare as they were written.
        for (size_t at = run.output.find("\r\r\n"); at != std::string::npos; at = run.output.find("\r\r\n", at))
            run.output.erase(at, 1);
    }
    return run;
}

bool has(const QemuResult& run, const std::string& text) { return run.output.find(text) != std::string::npos; }

size_t occurrences(const QemuResult& run, const std::string& text) {
    size_t count = 0;
    // The search resumes one character on, not after the match, so overlapping matches count too:
    // "aa" is found twice in "aaa".
    for (size_t at = run.output.find(text); at != std::string::npos; at = run.output.find(text, at + 1)) ++count;
    return count;
}

std::vector<std::string> lines_starting(const QemuResult& run, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream stream(run.output);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t at = line.find(prefix);
        if (at != std::string::npos) lines.push_back(line.substr(at));
    }
    return lines;
}

std::optional<KernelReport> expect_booted(const QemuResult& run) {
    Expected expected;
    expected.pc.reset();  // wherever the stub placed the kernel
    expected.kernel_size = file_size(kernel_path("test-kernel"));
    expected.map = "";
    EXPECT_TRUE(has(run, booting_line)) << tail_of(run.output);
    EXPECT_FALSE(has(run, returned_prefix)) << tail_of(run.output);
    return expect_kernel_entry(run, expected);
}

std::string expect_returned(const QemuResult& run) {
    EXPECT_FALSE(run.timed_out) << tail_of(run.output);
    EXPECT_EQ(run.exit_status, exit_image_returned) << tail_of(run.output);
    EXPECT_FALSE(parse_kernel_report(run.output).has_value()) << "the kernel was entered";
    const std::vector<std::string> lines = lines_starting(run, returned_prefix);
    EXPECT_EQ(lines.size(), 1u) << tail_of(run.output);
    // The cut stops before the "0x" that ends returned_prefix, so "EFIAPP: image returned
    // 0x80000003" gives "0x80000003".
    return lines.empty() ? "" : lines[0].substr(std::string("EFIAPP: image returned ").size());
}

Chosen chosen_of(const QemuResult& run) {
    Chosen chosen{parse_tree_dump(run.output)};
    // The header is checked before libfdt walks the tree. With a missing or damaged dump the node
    // stays -1, which fails the expectation below but still returns to the caller.
    if (!chosen.tree.empty() && fdt_check_header(chosen.tree.data()) == 0)
        chosen.node = fdt_path_offset(chosen.tree.data(), "/chosen");
    EXPECT_GE(chosen.node, 0) << "no /chosen in the tree the kernel received";
    return chosen;
}

std::optional<uint64_t> u64_property(const Chosen& chosen, const char* name) {
    int length = 0;
    const auto* value = static_cast<const uint8_t*>(fdt_getprop(chosen.tree.data(), chosen.node, name, &length));
    if (value == nullptr) return std::nullopt;
    EXPECT_EQ(length, 8) << name;
    uint64_t v = 0;
    // Device tree numbers are big-endian, so the first byte ends up highest: 00 00 00 00 40 00 00
    // 00 gives 0x40000000.
    for (int i = 0; i < length && i < 8; ++i) v = (v << 8) | value[i];
    return v;
}

std::string bootargs_of(const Chosen& chosen) {
    int length = 0;
    const char* value = static_cast<const char*>(fdt_getprop(chosen.tree.data(), chosen.node, "bootargs", &length));
    // The property's length counts its closing NUL; strnlen drops that and never reads past the
    // property.
    return value == nullptr ? "(none)" : std::string(value, strnlen(value, length));
}

std::vector<std::string> lines_after_start(const QemuResult& run, const std::string& prefix) {
    const size_t at = run.output.find(starting_line);
    QemuResult after;
    // If the application never got as far as starting the image, the text stays empty and so does
    // the result, instead of lines the firmware printed earlier.
    if (at != std::string::npos) after.output = run.output.substr(at);
    return lines_starting(after, prefix);
}

std::string app_hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

}  // namespace boottest
