// The TPM's SHA-256 PCRs 0 to 7 as the kernel reads them over the TIS interface of
// the tree's "tcg,tpm-tis-mmio" node, printed as ORVANE-TPM lines (README.md), so the
// harness can replay the TPM event log that the firmware road copied against them.
#ifndef ORVANE_TESTS_KERNEL_TPM_PCRS_HPP
#define ORVANE_TESTS_KERNEL_TPM_PCRS_HPP

#include <stdint.h>

namespace testkernel {

// Nothing is printed when the tree names no TPM below 4 GiB.
void dump_tpm_pcrs(const uint8_t* tree, uint32_t tree_size);

}  // namespace testkernel

#endif
