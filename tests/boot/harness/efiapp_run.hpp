// Runs of the EFI test application (tests/efiapp), which carries the image and starts
// it under a scenario of its own, and the checks its system tests share.
#ifndef ORVANE_TESTS_BOOT_EFIAPP_RUN_HPP
#define ORVANE_TESTS_BOOT_EFIAPP_RUN_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/boot/harness/boot_harness.hpp"

namespace boottest {

// The application's own exit statuses (tests/efiapp/app.hpp).
constexpr int exit_image_returned = 64;
constexpr int exit_setup_failed = 65;

constexpr const char* booting_line = "EFI stub: Booting Orvane Kernel...\r\n";
constexpr const char* starting_line = "EFIAPP: starting the image\r\n";
constexpr const char* returned_prefix = "EFIAPP: image returned 0x";

// How the firmware starts the application.
enum class Road {
    edk2_kernel,  // EDK2 (AAVMF32) through -kernel/-append: the options as given
    edk2_shell,   // EDK2's shell from startup.nsh: the program's name comes first
    uboot,        // U-Boot's bootefi from a FAT volume: the options from "bootargs"
};

// Starts the application with `options`; `extra` goes to QEMU as well.
QemuResult run_efiapp(const std::string& options, const std::vector<std::string>& extra = {},
                      Road road = Road::edk2_kernel);

bool has(const QemuResult& run, const std::string& text);
size_t occurrences(const QemuResult& run, const std::string& text);

// The lines of the run that hold `prefix`, each from there on, without its line end.
std::vector<std::string> lines_starting(const QemuResult& run, const std::string& prefix);
// The same, from the point where the application started the image.
std::vector<std::string> lines_after_start(const QemuResult& run, const std::string& prefix);

// The kernel was entered once, with every check of its own passed.
std::optional<KernelReport> expect_booted(const QemuResult& run);

// The image came back to the application; returns the status it printed ("0x...").
std::string expect_returned(const QemuResult& run);

// "/chosen" of the tree the kernel dumped.
struct Chosen {
    std::vector<uint8_t> tree;
    int node = -1;
};
Chosen chosen_of(const QemuResult& run);
std::optional<uint64_t> u64_property(const Chosen& chosen, const char* name);
std::string bootargs_of(const Chosen& chosen);  // "(none)" when it has none

// A 32-bit value as the application prints it: 0x and eight upper-case digits.
std::string app_hex(uint32_t value);

}  // namespace boottest

#endif
