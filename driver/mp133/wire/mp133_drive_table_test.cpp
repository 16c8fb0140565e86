#include "driver/mp133/wire/mp133_drive_table.h"

#include <gtest/gtest.h>

#include "driver/shared/wire/wire_test_bytes.h"

namespace orvik::mp133 {
namespace {

using command_wire::testing::Put;
using command_wire::testing::PutText;
using command_wire::testing::Zeros;

TEST(Mp133DriveTableTest, DecodesAnEntryAtItsOffsets) {
  Bytes b = command_wire::testing::Zeros(617);
  command_wire::testing::Put(b, 0, {0x03});
  const size_t e = 1 + 154 * 2;  // entry 2 at 309
  Put(b, e + 0, {0x02, 0, 0, 0});
  command_wire::testing::PutText(b, e + 4, "WDC WD800JB  ");
  PutText(b, e + 85, "WD-123456");
  PutText(b, e + 126, "05.01C05");
  Put(b, e + 137, {0x0E, 0, 0, 0});
  Put(b, e + 141, {0x0D, 0, 0, 0});
  Put(b, e + 145, {0x00, 0x2D, 0x31, 0x01});
  Put(b, e + 149, {0x01, 0x01, 0x07});

  auto t = DecodeDriveTable(b);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->count, 3);
  const DriveEntry& d = t->entries[2];
  EXPECT_EQ(d.positionCode, 2u);
  EXPECT_EQ(d.model, "WDC WD800JB  ");  // trimming is the reader's business
  EXPECT_EQ(d.serial, "WD-123456");
  EXPECT_EQ(d.firmware, "05.01C05");
  EXPECT_EQ(d.transferMode, 14u);
  EXPECT_EQ(d.state, 13u);
  EXPECT_EQ(d.capacitySectors, 20000000u);
  EXPECT_EQ(d.flag3, 7);
  EXPECT_TRUE(d.Present());
  EXPECT_FALSE(t->entries[0].Present());

  EXPECT_EQ(EncodeDriveTable(*t), b);
}

TEST(Mp133DriveTableTest, PresenceNeedsBothFlags) {
  Bytes b = command_wire::testing::Zeros(617);
  command_wire::testing::Put(b, 1 + 149, {0x01, 0x00});
  Put(b, 1 + 154 + 149, {0x00, 0x01});
  Put(b, 1 + 308 + 149, {0x02, 0xFF});
  auto t = DecodeDriveTable(b);
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->entries[0].Present());
  EXPECT_FALSE(t->entries[1].Present());
  EXPECT_TRUE(t->entries[2].Present());
}

TEST(Mp133DriveTableTest, TextsStayInsideTheirFields) {
  // A firmware field filled to its last byte with no NUL must not run on
  // into the transfer mode that follows it.
  Bytes b = command_wire::testing::Zeros(617);
  command_wire::testing::PutText(b, 1 + 126, "ABCDEFGHIJK");
  command_wire::testing::Put(b, 1 + 137, {0x41, 0x41, 0, 0});
  auto t = DecodeDriveTable(b);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->entries[0].firmware, "ABCDEFGHIJK");

  DriveTable longTexts;
  longTexts.entries[1].firmware = std::string(20, 'F');
  longTexts.entries[1].model = std::string(100, 'M');
  Bytes out = EncodeDriveTable(longTexts);
  ASSERT_EQ(out.size(), 617u);
  EXPECT_EQ(out[1 + 154 + 126 + 9], 'F');
  EXPECT_EQ(out[1 + 154 + 126 + 10], 0);  // a NUL always ends a written text
  EXPECT_EQ(out[1 + 154 + 4 + 80], 0);
  EXPECT_EQ(out[1 + 154 + 85], 0);  // the model did not spill into the serial
}

TEST(Mp133DriveTableTest, ShortRepliesAreRejectedAndCountIsBounded) {
  EXPECT_FALSE(DecodeDriveTable(command_wire::testing::Zeros(616)));
  Bytes b = command_wire::testing::Zeros(617);
  command_wire::testing::Put(b, 0, {0xC8});
  auto t = DecodeDriveTable(b);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->UsableCount(), 4u);
}

TEST(Mp133DriveTableTest, PositionCodesGiveChannelAndDevice) {
  struct Case {
    uint32_t code;
    // 4 is the first code out of range; 16 stands for position 2 in the IRCD sector but is no
    // position code here.
    uint8_t channel, device;
  } cases[] = {{0, 0, 0}, {1, 0, 1}, {2, 1, 0}, {3, 1, 1}, {4, 0xFF, 0xFF}, {16, 0xFF, 0xFF}};
  for (const Case& c : cases) {
    EXPECT_EQ(PositionChannel(c.code), c.channel) << c.code;
    EXPECT_EQ(PositionDevice(c.code), c.device) << c.code;
  }
}

}  // namespace
}  // namespace orvik::mp133
