// Shared pieces of the system tests: where the built programs are, the QEMU command
// lines, U-Boot's boot script, and the checks every kernel entry must pass.
#ifndef ORVANE_TESTS_BOOT_BOOT_HARNESS_HPP
#define ORVANE_TESTS_BOOT_BOOT_HARNESS_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/boot/harness/kernel_report.hpp"
#include "tests/boot/harness/qemu_run.hpp"

namespace boottest {

constexpr uint32_t ram_base = 0x40000000;          // of QEMU's virt machine
constexpr uint32_t default_destination = ram_base + 0x8000;
constexpr uint32_t qemu_kernel_address = ram_base + 0x10000;  // where -kernel puts a file
constexpr uint32_t qemu_tree_address = 0x48000000;            // -kernel's tree with 1 GiB of RAM
constexpr uint32_t qemu_machine_number = 0xFFFFFFFF;
constexpr uint32_t uboot_machine_number = 0x5A17;
constexpr uint32_t staging_address = 0x42000000;  // where -device loader puts an image

constexpr double boot_timeout_seconds = 60;

std::string arm_path(const std::string& relative);  // inside the cross build
std::string image_path(const std::string& name);    // <arm>/image/NAME.img
std::string kernel_path(const std::string& name);   // <arm>/tests/kernel/NAME.bin
std::string loader_path();
std::string hyp_stub_probe_path();  // <arm>/tests/join/hyp-stub-probe.bin
std::string uboot_path();
size_t file_size(const std::string& path);

struct Machine {
    std::string cpu = "cortex-a15";
    bool hyp = false;  // virtualization=on: firmware and -kernel enter in HYP mode
    bool gic_v3 = false;  // gic-version=3: the GIC's CPU interface has system registers
};

// -M virt ... -nographic -nic none -semihosting, 1 GiB of RAM.
std::vector<std::string> machine_arguments(const Machine& machine);

// QEMU's generic loader: a file placed at an address, or one 32-bit word there.
void place_file(std::vector<std::string>& arguments, const std::string& path, uint32_t address);
void place_word(std::vector<std::string>& arguments, uint32_t address, uint32_t value);

// Writes the tree QEMU makes for this machine (with `extra` arguments such as -bios)
// to `path`; true when QEMU did so.
bool dump_machine_tree(const Machine& machine, const std::string& path,
                       const std::vector<std::string>& extra = {});
// Runs QEMU with a spare listening socket of its own, which no device uses, so that
// run_bounded can wake QEMU's main loop while the guest is quiet.
QemuResult run_qemu(const std::vector<std::string>& arguments, double timeout_seconds = boot_timeout_seconds);

// A folder for one test's files, removed with everything in it at the end.
class ScratchDir {
public:
    ScratchDir();                                  // in TMPDIR, else /tmp
    explicit ScratchDir(const std::string& base);  // in `base`
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// U-Boot's own tree for this machine with a boot script added (dumped from QEMU with
// the `devices` arguments, so that their nodes are in it; edited with dtc); returns
// the .dtb path for -dtb, or "" after a test failure.
std::string uboot_tree_with_script(const Machine& machine, const ScratchDir& scratch, const std::string& script,
                                   const std::vector<std::string>& devices = {});

// The property that marks the trees the harness made, to recognise them in a dump.
constexpr const char* harness_marker = "orvane-harness";

// What a good kernel entry looks like.
struct Expected {
    std::optional<uint32_t> pc = default_destination;  // unset: any 2 MiB boundary + 0x8000
    uint32_t r1 = qemu_machine_number;
    std::optional<uint32_t> r2;            // the tree's address, when the test knows it
    std::vector<std::string> tree_texts;   // else: texts the dumped tree's source must hold
    bool hyp = false;                      // kernel entered in HYP mode
    size_t kernel_size = 0;                // the stamped size the kernel reports
    std::string map = "ok";                // empty: not checked (the firmware's tables were used)
};

// Checks a run against `expected` with gtest assertions; returns the parsed report.
std::optional<KernelReport> expect_kernel_entry(const QemuResult& run, const Expected& expected);

// "0x" and the value in hex: short, and with eight digits as the programs print it.
std::string hex(uint32_t value);
std::string hex32(uint32_t value);

// The last lines of a run, for failure messages.
std::string tail_of(const std::string& output, size_t lines = 25);

}  // namespace boottest

#endif
