// The fixture of the stub's host tests: a fresh fake firmware and the stub's flags at
// their initial values for every test; misuse of the firmware fails the test.
#ifndef ORVANE_TESTS_UEFI_UEFI_TEST_HPP
#define ORVANE_TESTS_UEFI_UEFI_TEST_HPP

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_firmware.hpp"
#include "stub_hooks.hpp"

class UefiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_stub_options();
    system_table_ref = &fw.system_table;
  }
  void TearDown() override {
    for (const std::string& v : fw.violations) ADD_FAILURE() << "firmware misuse: " << v;
  }

  FakeFirmware fw;
};

// Bytes as a string, for comparing formatted texts that hold NULs or UTF-8.
inline std::string bytes_of(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

#endif
