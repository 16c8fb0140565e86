/*
 * Pins the request codes to literal values and checks the size lookup for known and unknown codes.
 * The literals guard the code-building functions, since a wrong shift there would change the
 * constants unnoticed.
 */
#include "driver/classic/wire/classic_requests.h"

#include <gtest/gtest.h>

namespace orvik::classic {
namespace {

TEST(ClassicRequestsTest, CodesCarryDirectionSizeTypeAndNumber) {
  struct Row {
    uint32_t code, literal;
    size_t size;
  };
  // 0x401C6503, for example, reads as write bit 0x40000000, size 0x1C = 28, type 0x65 and number
  // 3.
  const Row rows[] = {
      {kSetOptionsRequest, 0x401C6503, 28},   {kDriverVersionRequest, 0x80086515, 8},
      {kAdapterListRequest, 0x80D46512, 212}, {kSpareTableRequest, 0x89C46513, 2500},
      {kErrorEntryRequest, 0x80246507, 36},   {kActivityRequest, 0x801C6508, 28},
      {kErrorLogRequest, 0x82076504, 519},    {kConfigTableRequest, 0x9DC46502, 40388},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.code, r.literal) << std::hex << r.literal;
    EXPECT_EQ(BlockSizeOf(r.literal), r.size) << std::hex << r.literal;
  }
}

TEST(ClassicRequestsTest, ConfigTableSizeFillsTheUpperHalfWithTheReadBit) {
  // 40388 is 0x9DC4, whose top bit is already the read bit; without the top two bits 0x1DC4 = 7620
  // remains.
  EXPECT_EQ(kConfigTableRequest >> 16, 40388u);
  EXPECT_NE(kConfigTableRequest & 0x80000000u, 0u);
  EXPECT_EQ((kConfigTableRequest >> 8) & 0xFF, 0x65u);
  EXPECT_EQ(kConfigTableRequest & 0xFF, 0x02u);
  // The usual 14-bit size field of this code reads 7620: the size is never
  // taken from the code.
  EXPECT_EQ((kConfigTableRequest >> 16) & 0x3FFF, 7620u);
  EXPECT_EQ(BlockSizeOf(kConfigTableRequest), 40388u);
}

TEST(ClassicRequestsTest, OtherCodesHaveNoBlock) {
  // Near misses: another type, an unused number, the table's size with another number, and the
  // table's code without its read bit.
  for (uint32_t code : {0u, 0x40046D01u, 0x80246509u, 0x9DC46503u, 0x1DC46502u})
    EXPECT_FALSE(BlockSizeOf(code)) << std::hex << code;
}

}  // namespace
}  // namespace orvik::classic
