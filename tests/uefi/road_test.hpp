// The fixture of the tests that run the whole firmware road from the PE entry: the
// entry runs until it joins the boot road (the join hook throws) or returns.
#ifndef ORVANE_TESTS_UEFI_ROAD_TEST_HPP
#define ORVANE_TESTS_UEFI_ROAD_TEST_HPP

#include "uefi_test.hpp"

class RoadTest : public UefiTest {
 protected:
  // Runs the entry; true when it joined the boot road (join holds its arguments),
  // false when it returned (status holds what it returned).
  bool boot() {
    try {
      status = uefi_image_entry(fw.image_handle, &fw.system_table);
      return false;
    } catch (const JoinCalled& j) {
      join = j;
      return true;
    }
  }

  EfiStatus status = 0xDEAD;
  JoinCalled join{};
};

#endif
