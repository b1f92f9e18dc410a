// The random seed for the kernel: 32 fresh bytes from the firmware, followed by the
// seed that an earlier loader may have installed under the same table.
#include "uefi/tables/rng_seed.hpp"

#include <string.h>

#include "uefi/console.hpp"
#include "uefi/firmware/efi_rng.hpp"
#include "uefi/memory/memory.hpp"

namespace {

// Seed bytes that are given up must not linger in freed memory; the writes are
// volatile so that no compiler drops them before the free.
void wipe(void* memory, EfiUintn bytes) {
  volatile uint8_t* p = static_cast<volatile uint8_t*>(memory);
  for (EfiUintn i = 0; i < bytes; i++) p[i] = 0;
}

// The seed bytes run on past the record's fixed part when some are carried over.
uint8_t* seed_bytes_of(RngSeedRecord* record) {
  return reinterpret_cast<uint8_t*>(record) + offsetof(RngSeedRecord, seed_bytes);
}

void warn_retaining_earlier_seed(const RngSeedRecord* earlier) {
  // No line feed: the next message continues this line.
  if (earlier != nullptr) console_printf(CONSOLE_WARNING "Retaining bootloader-supplied seed only");
}

}  // namespace

EfiStatus read_rng_bytes(EfiUintn bytes, uint8_t* buffer) {
  void* interface;
  EfiStatus status = boot_services()->LocateProtocol(&EFI_RNG_PROTOCOL_GUID, nullptr, &interface);
  if (status != EFI_SUCCESS) return status;
  EfiRngProtocol* rng = static_cast<EfiRngProtocol*>(interface);
  return rng->GetRNG(rng, nullptr, bytes, buffer);
}

EfiStatus store_rng_seed() {
  EfiBootServices* bs = boot_services();
  void* interface;
  EfiStatus status = bs->LocateProtocol(&EFI_RNG_PROTOCOL_GUID, nullptr, &interface);
  if (status != EFI_SUCCESS) return status;
  EfiRngProtocol* rng = static_cast<EfiRngProtocol*>(interface);

  RngSeedRecord* earlier = static_cast<RngSeedRecord*>(find_config_table(rng_seed_table_guid));
  uint32_t carried = 0;
  if (earlier != nullptr && earlier->seed_size <= rng_carried_seed_limit) carried = earlier->seed_size;

  const EfiUintn record_bytes = sizeof(RngSeedRecord) + carried;
  void* memory;
  status = bs->AllocatePool(EfiACPIReclaimMemory, record_bytes, &memory);
  if (status != EFI_SUCCESS) {
    console_printf(CONSOLE_WARNING "Failed to allocate memory for RNG seed.\n");
    warn_retaining_earlier_seed(earlier);
    return status;
  }
  RngSeedRecord* record = static_cast<RngSeedRecord*>(memory);

  status = rng->GetRNG(rng, &EFI_RNG_ALGORITHM_RAW, rng_fresh_seed_bytes, seed_bytes_of(record));
  if (status == EFI_UNSUPPORTED) status = rng->GetRNG(rng, nullptr, rng_fresh_seed_bytes, seed_bytes_of(record));
  if (status == EFI_SUCCESS) {
    record->seed_size = rng_fresh_seed_bytes + carried;
    if (carried != 0) memcpy(seed_bytes_of(record) + rng_fresh_seed_bytes, seed_bytes_of(earlier), carried);
    status = bs->InstallConfigurationTable(&rng_seed_table_guid, record);
  }
  if (status != EFI_SUCCESS) {
    wipe(record, record_bytes);
    bs->FreePool(record);
    console_printf(CONSOLE_WARNING "Failed to obtain seed from EFI_RNG_PROTOCOL\n");
    warn_retaining_earlier_seed(earlier);
    return status;
  }

  // The table now points at the new record; the earlier seed lives on inside it only.
  if (carried != 0) {
    wipe(seed_bytes_of(earlier), carried);
    bs->FreePool(earlier);
  }
  return EFI_SUCCESS;
}
