// A fake EFI_RNG_PROTOCOL: answers GetRNG from a list of statuses and records which
// algorithm each call asked for.
#ifndef ORVANE_TESTS_UEFI_FAKE_RNG_HPP
#define ORVANE_TESTS_UEFI_FAKE_RNG_HPP

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "fake_firmware.hpp"
#include "uefi/firmware/efi_rng.hpp"

struct FakeRng {
  EfiRngProtocol protocol{};  // first, so that the protocol pointer is the fake's
  std::deque<EfiStatus> answers;  // popped per call; success when empty
  std::vector<std::string> algorithms;  // "raw", "default" or "other", per call
  std::vector<EfiUintn> lengths;
  uint8_t next_byte = 0xC0;  // the bytes handed out count up from here

  FakeRng() { protocol.GetRNG = get_rng; }

  static EfiStatus get_rng(EfiRngProtocol* self, const EfiGuid* algorithm, EfiUintn length, uint8_t* value) {
    FakeRng* rng = reinterpret_cast<FakeRng*>(self);
    rng->algorithms.push_back(algorithm == nullptr               ? "default"
                              : *algorithm == EFI_RNG_ALGORITHM_RAW ? "raw"
                                                                    : "other");
    rng->lengths.push_back(length);
    EfiStatus status = EFI_SUCCESS;
    if (!rng->answers.empty()) {
      status = rng->answers.front();
      rng->answers.pop_front();
    }
    if (status == EFI_SUCCESS)
      for (EfiUintn i = 0; i < length; i++) value[i] = rng->next_byte++;
    return status;
  }
};

#endif
