#include <gtest/gtest.h>

#include "support.hpp"

namespace {

TEST(Crc32, TableAndKnownValue) {
  xzd_crc32_fill_table();
  EXPECT_EQ(crc32_lookup[0], 0u);
  EXPECT_EQ(crc32_lookup[1], 0x77073096u);
  EXPECT_EQ(crc32_lookup[255], 0x2D02EF8Du);
  const char* digits = "123456789";
  EXPECT_EQ(xzd_crc32_update(0, (const uint8_t*)digits, 9), 0xCBF43926u);
  EXPECT_EQ(xzd_crc32_update(0x1234, (const uint8_t*)digits, 0), 0x1234u);
}

// Every length around the point where long runs are split into parallel chains,
// continued from a non-zero CRC and from unaligned starts.
TEST(Crc32, MatchesBitwiseReferenceAtEveryLengthAndContinues) {
  xzd_crc32_fill_table();
  Bytes data = make_incompressible(70000, 3);
  for (uint32_t len : {0u, 1u, 3u, 4u, 5u, 1000u, 1023u, 1024u, 1025u, 1026u, 1027u, 1028u,
                       4099u, 65536u, 69990u}) {
    for (uint32_t offset : {0u, 1u, 3u}) {
      const uint8_t* p = data.data() + offset;
      EXPECT_EQ(xzd_crc32_update(0xDEADBEEF, p, len), reference_crc32(p, len, 0xDEADBEEF))
          << len << "+" << offset;
    }
  }
  uint32_t joined = xzd_crc32_update(xzd_crc32_update(0, data.data(), 3000), data.data() + 3000, 7);
  EXPECT_EQ(joined, reference_crc32(data.data(), 3007));
}

}  // namespace
