// Starting the image under real UEFI firmware: EDK2 (AAVMF32) from its flash images,
// and the FAT volume that EDK2 and U-Boot's EFI loader read it from.
#ifndef ORVANE_TESTS_BOOT_UEFI_FIRMWARE_HPP
#define ORVANE_TESTS_BOOT_UEFI_FIRMWARE_HPP

#include <string>
#include <vector>

#include "tests/boot/harness/boot_harness.hpp"

namespace boottest {

// machine_arguments with EDK2's code flash and a fresh copy of its variable store.
std::vector<std::string> edk2_arguments(const Machine& machine, const ScratchDir& scratch);

// An empty folder to serve as a FAT volume, and the drive that offers it.
std::string fat_volume(const ScratchDir& scratch);
void add_fat_drive(std::vector<std::string>& arguments, const std::string& dir);

}  // namespace boottest

#endif
