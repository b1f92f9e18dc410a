// A random-number source and an earlier loader's seed, which the firmware here
// cannot be made to offer in every form:
//   rng=both          GetRNG answers the raw algorithm and the default one (default)
//   rng=default-only  EFI_UNSUPPORTED for any named algorithm, as some firmware does
//   rng=fail          EFI_DEVICE_ERROR for every call
//   rng=none          no EFI_RNG_PROTOCOL of ours
//   earlier=N         an earlier loader's seed table of N seed bytes, installed first
// The bytes come from test_patterns.hpp; every GetRNG call is printed as one line.
#include "tests/efiapp/app.hpp"
#include "tests/efiapp/test_patterns.hpp"

namespace efiapp {
namespace {

enum class RngMode { both, default_only, fail, none };

RngMode rng_mode = RngMode::both;
RngProtocol rng;

bool same_guid(const EfiGuid* a, const EfiGuid& b) {
  const uint8_t* x = reinterpret_cast<const uint8_t*>(a);
  const uint8_t* y = reinterpret_cast<const uint8_t*>(&b);
  for (uint32_t i = 0; i < sizeof(EfiGuid); i++)
    if (x[i] != y[i]) return false;
  return true;
}

EfiStatus get_rng(RngProtocol*, const EfiGuid* algorithm, EfiUintn length, uint8_t* value) {
  say("GetRNG algorithm=%s bytes=%X",
      algorithm == nullptr                          ? "default"
      : same_guid(algorithm, EFI_RNG_ALGORITHM_RAW) ? "raw"
                                                    : "other",
      static_cast<uint32_t>(length));
  if (rng_mode == RngMode::fail) return EFI_DEVICE_ERROR;
  if (rng_mode == RngMode::default_only && algorithm != nullptr) return EFI_UNSUPPORTED;
  if (value == nullptr) return EFI_INVALID_PARAMETER;
  for (EfiUintn i = 0; i < length; i++) value[i] = rng_byte(static_cast<uint32_t>(i));
  return EFI_SUCCESS;
}

EfiStatus install_earlier_seed(uint32_t seed_bytes) {
  EfiBootServices* bs = boot_services();
  void* memory;
  EfiStatus status = bs->AllocatePool(EfiACPIReclaimMemory, 4 + seed_bytes, &memory);
  if (status != EFI_SUCCESS) return status;
  uint8_t* record = static_cast<uint8_t*>(memory);
  for (uint32_t i = 0; i < 4; i++) record[i] = static_cast<uint8_t>(seed_bytes >> (8 * i));
  for (uint32_t i = 0; i < seed_bytes; i++) record[4 + i] = earlier_seed_byte(i);
  status = bs->InstallConfigurationTable(&rng_seed_table_guid, record);
  if (status != EFI_SUCCESS) {
    bs->FreePool(record);
    return status;
  }
  say("earlier seed of %u bytes installed", seed_bytes);
  return EFI_SUCCESS;
}

}  // namespace

EfiStatus prepare_seed(const ScenarioArgs& args) {
  if (const char* mode = args.value("rng")) {
    if (text_same(mode, "both"))
      rng_mode = RngMode::both;
    else if (text_same(mode, "default-only"))
      rng_mode = RngMode::default_only;
    else if (text_same(mode, "fail"))
      rng_mode = RngMode::fail;
    else if (text_same(mode, "none"))
      rng_mode = RngMode::none;
    else {
      say("ERROR: rng=%s is no RNG behaviour", mode);
      return EFI_INVALID_PARAMETER;
    }
  }
  if (args.value("earlier") != nullptr) {
    uint32_t seed_bytes;
    if (!args.number("earlier", &seed_bytes)) return EFI_INVALID_PARAMETER;
    EfiStatus status = install_earlier_seed(seed_bytes);
    if (status != EFI_SUCCESS) return status;
  }
  if (rng_mode == RngMode::none) return EFI_SUCCESS;

  rng.GetRNG = get_rng;
  EfiHandle handle = nullptr;
  EfiStatus status = boot_services()->InstallProtocolInterface(&handle, &EFI_RNG_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &rng);
  if (status == EFI_SUCCESS) say("RNG protocol offered");
  return status;
}

}  // namespace efiapp
