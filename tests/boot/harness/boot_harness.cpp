/*
 * Builds QEMU command lines as plain argument vectors, runs them and judges what the guest
 * printed. A test starts from machine_arguments, appends files, words or a device tree, and passes
 * the vector to run_qemu; the result then goes to expect_kernel_entry, which parses the kernel's
 * report out of the output. Files made on the way live in a ScratchDir, which must outlive each
 * program that uses them. Failed checks are recorded through gtest, mostly without stopping, so
 * callers also look at the returned value.
 */
#include "tests/boot/harness/boot_harness.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/un.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>

#include "boot/sysreg.h"

namespace boottest {

std::string arm_path(const std::string& relative) { return std::string(ORVANE_ARM_DIR) + "/" + relative; }
std::string image_path(const std::string& name) { return arm_path("image/" + name + ".img"); }
std::string kernel_path(const std::string& name) { return arm_path("tests/kernel/" + name + ".bin"); }
std::string loader_path() { return arm_path("tests/loader/test-loader.bin"); }
std::string hyp_stub_probe_path() { return arm_path("tests/join/hyp-stub-probe.bin"); }
std::string uboot_path() { return ORVANE_UBOOT; }

// A file that cannot be sized gives 0, the same answer as an empty file.
size_t file_size(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<size_t>(size);
}

// The board must stay the second element: dump_machine_tree appends its own option to that string.
std::vector<std::string> machine_arguments(const Machine& machine) {
    std::string board = machine.hyp ? "virt,virtualization=on" : "virt";
    if (machine.gic_v3) board += ",gic-version=3";
    return {"-M", board, "-cpu", machine.cpu, "-m", "1G", "-nographic", "-nic", "none", "-semihosting"};
}

// With force-raw the loader copies the bytes as they are, without looking for an executable or
// image header that could move them to another address.
void place_file(std::vector<std::string>& arguments, const std::string& path, uint32_t address) {
    arguments.insert(arguments.end(), {"-device", "loader,file=" + path + ",addr=" + hex(address) + ",force-raw=on"});
}

void place_word(std::vector<std::string>& arguments, uint32_t address, uint32_t value) {
    arguments.insert(arguments.end(),
                     {"-device", "loader,addr=" + hex(address) + ",data=" + hex(value) + ",data-len=4"});
}

bool dump_machine_tree(const Machine& machine, const std::string& path, const std::vector<std::string>& extra) {
    std::vector<std::string> dump = machine_arguments(machine);
    // With dumpdtb QEMU writes the tree and exits without running the guest, so 30 seconds is
    // ample.
    dump[1] += ",dumpdtb=" + path;
    dump.insert(dump.end(), extra.begin(), extra.end());
    const QemuResult dumping = run_qemu(dump, 30);
    EXPECT_EQ(dumping.exit_status, 0) << dumping.output;
    return dumping.exit_status == 0;
}

namespace {

constexpr const char* scratch_pattern = "/orvane-boot-XXXXXX";
constexpr const char* wake_socket_name = "wake.sock";

std::string temporary_base() {
    const char* base = getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as unset.
    return base && *base ? base : "/tmp";
}

// QEMU puts a socket's path into a socket address (108 bytes with its NUL) and reads
// commas in it as option separators: a long or odd TMPDIR gives way to /tmp.
std::string wake_socket_base() {
    const std::string base = temporary_base();
    const size_t length = base.size() + std::strlen(scratch_pattern) + 1 + std::strlen(wake_socket_name);
    // The mkdtemp pattern, the slash and the socket's name add 19 + 1 + 9 = 29 bytes. With a
    // 108-byte sun_path, a base of 78 bytes gives 107 and leaves room for the NUL, while 79 gives
    // 108 and falls back.
    if (length >= sizeof(sockaddr_un::sun_path) || base.find(',') != std::string::npos) return "/tmp";
    return base;
}

}  // namespace

QemuResult run_qemu(const std::vector<std::string>& arguments, double timeout_seconds) {
    // Each run gets its own folder, so runs side by side never share a socket path. It is removed
    // only after run_bounded has returned.
    const ScratchDir run_dir(wake_socket_base());
    const std::string wake_socket = run_dir.file(wake_socket_name);
    std::vector<std::string> with_wake = arguments;
    // QEMU is the listening side, and wait=off lets the guest start without a client being
    // connected.
    with_wake.insert(with_wake.end(), {"-chardev", "socket,id=wake,path=" + wake_socket + ",server=on,wait=off"});
    return run_bounded(ORVANE_QEMU, with_wake, timeout_seconds, wake_socket);
}

ScratchDir::ScratchDir() : ScratchDir(temporary_base()) {}

ScratchDir::ScratchDir(const std::string& base) {
    std::string pattern = base + scratch_pattern;
    // mkdtemp replaces the Xs in place, so the pattern then holds the real name. On failure path_
    // stays empty and the destructor removes nothing.
    if (mkdtemp(pattern.data())) path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // The error_code overload reports a failed removal here instead of throwing out of a
    // destructor.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string uboot_tree_with_script(const Machine& machine, const ScratchDir& scratch, const std::string& script,
                                   const std::vector<std::string>& devices) {
    const std::string dumped = scratch.file("uboot.dtb"), source = scratch.file("uboot.dts"),
                      edited = scratch.file("uboot-script.dtb");
    std::vector<std::string> extra = {"-bios", uboot_path()};
    extra.insert(extra.end(), devices.begin(), devices.end());
    dump_machine_tree(machine, dumped, extra);
    std::string log;
    EXPECT_EQ(run_command({ORVANE_DTC, "-q", "-I", "dtb", "-O", "dts", "-o", source, dumped}, &log), 0) << log;
    {
        std::ofstream append(source, std::ios::app);
        // dtc merges a second root node into the first, so the dumped source needs no parsing. The
        // script lands inside a quoted string unescaped: a double quote in it would end the
        // property early.
        append << "\n/ { config { bootdelay = <0>; " << harness_marker << "; bootcmd = \"" << script << "\"; }; };\n";
    }
    EXPECT_EQ(run_command({ORVANE_DTC, "-q", "-I", "dts", "-O", "dtb", "-o", edited, source}, &log), 0) << log;
    // HasFailure covers the whole current test, so a failed dump above gives "", and so does a
    // failure recorded before this call.
    return testing::Test::HasFailure() ? "" : edited;
}

std::string hex(uint32_t value) {
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

std::string hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

// Steps back over lines + 1 line feeds, the first being the one that ends the output. With
// "a\nb\nc\n" and lines = 1 it stops at the feed after b and returns "c\n"; an unfinished last
// line comes on top of the count.
std::string tail_of(const std::string& output, size_t lines) {
    size_t at = output.size();
    for (size_t n = 0; n <= lines; ++n) {
        if (at == 0) return output;  // fewer lines than asked for (or no output at all)
        at = output.rfind('\n', at - 1);
        if (at == std::string::npos) return output;
    }
    return output.substr(at + 1);
}

namespace {

// Turns the dumped tree back into source and searches that for each text. An ASSERT here leaves
// only this helper; the caller's remaining checks still run.
void expect_tree_holds(const std::string& output, const std::vector<std::string>& texts) {
    const std::vector<uint8_t> tree = parse_tree_dump(output);
    ASSERT_FALSE(tree.empty()) << "r2 points at no device tree that the kernel could dump";
    ScratchDir scratch;
    const std::string blob = scratch.file("dumped.dtb");
    // The stream is a temporary, closed at the end of this statement, so the blob is complete when
    // dtc opens it.
    std::ofstream(blob, std::ios::binary).write(reinterpret_cast<const char*>(tree.data()),
                                                 static_cast<std::streamsize>(tree.size()));
    std::string source;
    ASSERT_EQ(run_command({ORVANE_DTC, "-q", "-I", "dtb", "-O", "dts", blob}, &source), 0)
        << "dtc cannot read the tree at r2: " << source;
    for (const std::string& text : texts)
        EXPECT_NE(source.find(text), std::string::npos) << "the tree at r2 lacks " << text;
}

}  // namespace

// Without a kernel line there is nothing to compare and the result is empty. Otherwise the report
// comes back even when checks failed, so having a value does not mean a good entry.
std::optional<KernelReport> expect_kernel_entry(const QemuResult& run, const Expected& expected) {
    EXPECT_FALSE(run.timed_out) << "the run did not end by itself; its last output came " << std::fixed
                                << std::setprecision(1) << run.seconds_to_last_output
                                << " s after the start; QEMU took " << run.wakes_after_last_output
                                << " wakes after it\n"
                                << tail_of(run.output);
    const std::optional<KernelReport> report = parse_kernel_report(run.output);
    if (!report) {
        ADD_FAILURE() << "no kernel line\n" << tail_of(run.output);
        return report;
    }
    const KernelReport& k = *report;
    SCOPED_TRACE(k.line);
    EXPECT_EQ(count_kernel_lines(run.output), 1u) << "the kernel was entered more than once";
    EXPECT_EQ(run.exit_status, 0) << "the kernel's own checks failed";
    EXPECT_EQ(k.status, 0u);
    if (expected.pc) {
        EXPECT_EQ(k.pc, *expected.pc) << std::hex << "kernel entered at 0x" << k.pc;
    } else {
        // Keeps the offset within 2 MiB: 0x42208000 gives 0x8000 and passes, 0x42108000 gives
        // 0x108000 and fails.
        EXPECT_EQ(k.pc & 0x1FFFFF, 0x8000u) << std::hex << "kernel entered at 0x" << k.pc;
    }
    EXPECT_EQ(k.r0, 0u);
    EXPECT_EQ(k.r1, expected.r1) << std::hex << "r1 = 0x" << k.r1;
    if (expected.r2) {
        EXPECT_EQ(k.r2, *expected.r2) << std::hex << "r2 = 0x" << k.r2;
    }
    if (!expected.tree_texts.empty()) expect_tree_holds(run.output, expected.tree_texts);

    const uint32_t mode = k.cpsr & PSR_MODE_MASK;
    if (expected.hyp) {
        EXPECT_EQ(mode, uint32_t(PSR_MODE_HYP)) << "not entered in HYP mode";
        EXPECT_TRUE(k.hsctlr.has_value());
        // EXPECT_TRUE does not stop the test, so the value needs its own guard before it is read.
        if (k.hsctlr) {
            EXPECT_EQ(*k.hsctlr & (SCTLR_M | SCTLR_C), 0u) << "HYP MMU or data cache on";
        }
    } else {
        EXPECT_EQ(mode, uint32_t(PSR_MODE_SVC)) << "not entered in SVC mode";
        EXPECT_EQ(k.cpsr & (PSR_I_BIT | PSR_F_BIT), uint32_t(PSR_I_BIT | PSR_F_BIT)) << "IRQ or FIQ unmasked";
        EXPECT_FALSE(k.hsctlr.has_value());
    }
    EXPECT_TRUE(k.sctlr.has_value());
    if (k.sctlr) {
        // Only the MMU and data cache bits are tested; the instruction cache may be in either
        // state.
        EXPECT_EQ(*k.sctlr & (SCTLR_M | SCTLR_C), 0u) << "MMU or data cache on";
    }
    EXPECT_EQ(k.bytes, "ok") << "the kernel's bytes are damaged";
    // A kernel_size of 0 means the test does not check the size.
    if (expected.kernel_size) {
        EXPECT_EQ(k.size, expected.kernel_size);
    }
    if (!expected.map.empty()) {
        EXPECT_EQ(k.map, expected.map) << "the section map below the kernel";
    }
    return report;
}

}  // namespace boottest
