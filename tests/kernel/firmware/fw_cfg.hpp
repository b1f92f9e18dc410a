// QEMU's fw_cfg device on the virt machine, read by the kernel for files that show
// what the firmware programmed into a device (such as "etc/ramfb", the framebuffer
// that a graphics test compares with the firmware's framebuffer table).
#ifndef ORVANE_TESTS_KERNEL_FW_CFG_HPP
#define ORVANE_TESTS_KERNEL_FW_CFG_HPP

#include <stdint.h>

namespace testkernel {

// Prints "ORVANE-FWCFG <name> <hex of its bytes>" (at most 64 bytes) when the device
// answers with its signature and lists the file; nothing otherwise.
void dump_fw_cfg_file(const char* name);

}  // namespace testkernel

#endif
