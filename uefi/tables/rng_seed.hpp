// The random-seed configuration table for the kernel, filled from EFI_RNG_PROTOCOL.
#ifndef ORVANE_UEFI_RNG_SEED_HPP
#define ORVANE_UEFI_RNG_SEED_HPP

#include "uefi/stub.hpp"

#pragma GCC visibility push(hidden)

// Read for an earlier loader's seed and written with the new one.
constexpr EfiGuid rng_seed_table_guid = {
    0x1CE1E5BC, 0x7CEB, 0x42F2, {0x81, 0xE5, 0x8A, 0xAD, 0xF1, 0x80, 0xF5, 0x7B}};

constexpr uint32_t rng_fresh_seed_bytes = 32;
// An earlier seed is carried over only up to this size.
constexpr uint32_t rng_carried_seed_limit = 512;

// The record in the table: seed_size, then that many seed bytes, the fresh ones first
// and an earlier loader's behind them; exactly 4 + seed_size bytes of pool.
struct RngSeedRecord {
  uint32_t seed_size;
  uint8_t seed_bytes[rng_fresh_seed_bytes];
};
static_assert(offsetof(RngSeedRecord, seed_bytes) == 4, "the seed follows its size word");
static_assert(sizeof(RngSeedRecord) == 36, "a record without carried bytes");

// Random bytes from the firmware's default algorithm; nothing printed.
EfiStatus read_rng_bytes(EfiUintn bytes, uint8_t* buffer);

// Installs a new seed table, carrying an earlier seed along; 0 when installed.
EfiStatus store_rng_seed();

#pragma GCC visibility pop

#endif
