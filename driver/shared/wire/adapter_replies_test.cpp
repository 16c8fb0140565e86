/*
 * Pins the byte layout of the adapter list and adapter status replies. The tests place literal
 * bytes in a zeroed buffer, decode it and check the fields against values worked out by hand. The
 * two layout tests then encode the result and compare it with the input, which catches an encoder
 * and a decoder that have drifted apart.
 */
#include "driver/shared/wire/adapter_replies.h"

#include <gtest/gtest.h>

#include "driver/shared/wire/wire_test_bytes.h"

namespace orvik::command_wire {
namespace {

using testing::Put;
using testing::Zeros;

TEST(Mp133AdapterListTest, DecodesEntriesAtTheirOffsets) {
  Bytes b = Zeros(160);
  Put(b, 0, {0x02, 0, 0, 0});
  // Entry 0 at 4.
  Put(b, 4, {0x01, 0x00});
  // Four different bytes prove the byte order: 11 22 33 44 must decode as 0x44332211, lowest byte
  // first.
  Put(b, 6, {0x11, 0x22, 0x33, 0x44});
  Put(b, 10, {0x55, 0, 0, 0});
  Put(b, 14, {0x66, 0, 0, 0});
  Put(b, 18, {0x77, 0, 0, 0x01});
  // Entry offsets are relative to 4, so this is adapter value 1 at 4 + 18. The set top bit shows
  // that the value is read unsigned and in full.
  Put(b, 22, {0x01, 0x00, 0x00, 0x80});
  Put(b, 26, {0x02, 0x00});
  Put(b, 28, {0x07, 0x00});
  Put(b, 30, {0x08, 0x00});
  Put(b, 32, {0x09, 0, 0, 0});
  Put(b, 36, {0x03, 0x00});
  Put(b, 38, {0xDF, 0x24});
  // Three one-byte fields at 40, 41 and 42. The middle one, 0x1F, is both the PCI device and the
  // byte that ControllerType returns.
  Put(b, 40, {0x00, 0x1F, 0x02});
  // Entry 1 at 43.
  Put(b, 43 + 34, {0x80, 0x06});
  // Entry 1's PCI bytes differ from entry 0's, so a wrong entry stride would show up here.
  Put(b, 43 + 36, {0x03, 0x04, 0x05});

  auto list = DecodeAdapterList(b);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->count, 2u);
  EXPECT_EQ(list->UsableCount(), 2u);
  const AdapterEntry& e = list->entries[0];
  EXPECT_EQ(e.number, 1);
  EXPECT_EQ(e.channelValues[0][0], 0x44332211u);
  EXPECT_EQ(e.channelValues[0][1], 0x55u);
  EXPECT_EQ(e.channelValues[1][0], 0x66u);
  EXPECT_EQ(e.channelValues[1][1], 0x01000077u);
  EXPECT_EQ(e.adapterValue1, 0x80000001u);
  EXPECT_EQ(e.adapterValue2, 2);
  EXPECT_EQ(e.adapterValue7, 7);
  EXPECT_EQ(e.adapterValue8, 8);
  EXPECT_EQ(e.adapterValue9, 9u);
  EXPECT_EQ(e.adapterValue3, 3);
  EXPECT_EQ(e.pciDeviceId, 0x24DF);
  EXPECT_EQ(e.pciBus, 0);
  EXPECT_EQ(e.pciDevice, 0x1F);
  EXPECT_EQ(e.pciFunction, 2);
  EXPECT_EQ(list->ControllerType(), b[41]);
  EXPECT_EQ(list->entries[1].pciDeviceId, 0x0680);
  EXPECT_EQ(list->entries[1].pciBus, 3);
  EXPECT_EQ(list->entries[1].pciDevice, 4);
  EXPECT_EQ(list->entries[1].pciFunction, 5);

  EXPECT_EQ(EncodeAdapterList(*list), b);
}

TEST(Mp133AdapterListTest, CountIsBoundedAndShortRepliesRejected) {
  Bytes b = Zeros(160);
  // A count of 9 is more than the four entries the reply can hold: it must be kept as reported,
  // while UsableCount stops at 4.
  Put(b, 0, {0x09, 0, 0, 0});
  auto list = DecodeAdapterList(b);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->count, 9u);
  EXPECT_EQ(list->UsableCount(), 4u);
  // One byte under the full size is already refused, and so is an empty reply.
  EXPECT_FALSE(DecodeAdapterList(Zeros(159)));
  EXPECT_FALSE(DecodeAdapterList({}));
}

TEST(Mp133AdapterStatusTest, DecodesStateWordsActivitiesAndFlags) {
  Bytes b = Zeros(118);
  Put(b, 2 + 4 * 1, {0x02, 0, 0, 0});      // logical drive 1 degraded
  Put(b, 2 + 4 * 7, {0x03, 0, 0, 0});      // logical drive 7 offline
  Put(b, 34 + 4 * 3, {0xFF, 0, 0, 0});     // drive 3 ready
  Put(b, 34 + 4 * 0, {0x0E, 0, 0, 0});     // drive 0 rebuilding
  Put(b, 50 + 4 * 2, {0x01, 0, 0, 0});     // drive 2 has new error-log entries
  Put(b, 66 + 4 * 1, {0x01, 0x02, 0, 0});  // activity word; low byte is the code
  Put(b, 66 + 4 * 7, {0x02, 0, 0, 0});
  // 0x0B is binary 1011, so positions 0, 1 and 3 hold a drive and position 2 is empty.
  Put(b, 98, {0x0B});
  Put(b, 99, {0x10, 0, 0, 0});

  auto s = DecodeAdapterStatus(b);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->logicalDriveStates[1], 2u);
  EXPECT_EQ(s->logicalDriveStates[7], 3u);
  EXPECT_EQ(s->driveStates[0], 14u);
  EXPECT_EQ(s->driveStates[3], 255u);
  EXPECT_EQ(s->newErrorLogEntries[2], 1u);
  EXPECT_EQ(s->newErrorLogEntries[1], 0u);
  // The bytes 01 02 make the word 0x0201; ActivityCode keeps only the low byte, 1.
  EXPECT_EQ(s->activities[1], 0x0201u);
  EXPECT_EQ(s->ActivityCode(1), 1);
  EXPECT_EQ(s->ActivityCode(7), 2);
  EXPECT_TRUE(s->DrivePresent(0));
  EXPECT_TRUE(s->DrivePresent(1));
  EXPECT_FALSE(s->DrivePresent(2));
  EXPECT_TRUE(s->DrivePresent(3));
  EXPECT_EQ(s->flags & kStatusFlagBadBlockLogsChanged, 0x10u);

  EXPECT_EQ(EncodeAdapterStatus(*s), b);
  EXPECT_FALSE(DecodeAdapterStatus(Zeros(117)));
}

}  // namespace
}  // namespace orvik::command_wire
