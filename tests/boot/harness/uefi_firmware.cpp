/*
 * Builds QEMU drive arguments for firmware boots; files live in the caller's ScratchDir, which
 * must outlast the run.
 */
#include "tests/boot/harness/uefi_firmware.hpp"

#include <filesystem>

namespace boottest {
namespace {

std::string edk2_code() { return "/usr/share/AAVMF/AAVMF32_CODE.fd"; }

}  // namespace

std::vector<std::string> edk2_arguments(const Machine& machine, const ScratchDir& scratch) {
    const std::string vars = scratch.file("vars.fd");
    // Firmware writes to this copy, not the installed file. copy_file throws if vars.fd exists, so
    // each call needs its own scratch directory.
    std::filesystem::copy_file("/usr/share/AAVMF/AAVMF32_VARS.fd", vars);
    std::vector<std::string> arguments = machine_arguments(machine);
    // Order matters: QEMU numbers pflash drives as listed, code first, variables second.
    arguments.insert(arguments.end(), {"-drive", "if=pflash,format=raw,readonly=on,file=" + edk2_code(),
                                       "-drive", "if=pflash,format=raw,file=" + vars});
    return arguments;
}

std::string fat_volume(const ScratchDir& scratch) {
    const std::string dir = scratch.file("fat");
    std::filesystem::create_directories(dir);
    return dir;
}

void add_fat_drive(std::vector<std::string>& arguments, const std::string& dir) {
    arguments.insert(arguments.end(), {"-drive", "file=fat:rw:" + dir + ",format=raw,if=virtio"});
}

}  // namespace boottest
