// SHA-256, for replaying a TPM event log against the TPM's PCRs.
#ifndef ORVANE_TESTS_BOOT_SHA256_HPP
#define ORVANE_TESTS_BOOT_SHA256_HPP

#include <array>
#include <cstdint>
#include <vector>

namespace boottest {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest sha256(const std::vector<uint8_t>& message);

}  // namespace boottest

#endif
