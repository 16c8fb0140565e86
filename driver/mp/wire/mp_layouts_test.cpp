#include <gtest/gtest.h>

#include "driver/mp/wire/mp_activity.h"
#include "driver/mp/wire/mp_configuration.h"
#include "driver/mp/wire/mp_drive_list.h"
#include "driver/mp/wire/mp_identify.h"
#include "driver/mp/wire/mp_status_block.h"
#include "driver/shared/wire/wire_test_bytes.h"

namespace orvik::mp {
namespace {

using command_wire::testing::Put;
using command_wire::testing::PutText;
using command_wire::testing::Zeros;

// A drive record written by hand at `o`: position 2, SMART supported, off.
void PutDrive(Bytes& b, size_t o) {
  Put(b, o + 0, {0x02, 0, 0, 0});
  PutText(b, o + 4, "QUORBYTE QD040P");
  PutText(b, o + 85, "P1000A03");
  PutText(b, o + 126, "QP2.01");
  Put(b, o + 137, {0x0C, 0, 0, 0});
  Put(b, o + 141, {0x0D, 0, 0, 0});
  Put(b, o + 145, {0x00, 0x5A, 0x62, 0x02});  // 40000000 sectors
  Put(b, o + 149, {0x01, 0x05, 0x06, 0x01, 0x00});
}

// The struct that the bytes of PutDrive() must decode to. The two are written independently, so a
// change to one needs the same change in the other.
DriveRecord Drive() {
  DriveRecord r;
  r.positionCode = 2;
  r.model = "QUORBYTE QD040P";
  r.serial = "P1000A03";
  r.firmware = "QP2.01";
  r.transferMode = 12;
  r.state = 13;
  r.sectors = 40000000;
  r.present = 1;
  r.kept1 = 5;
  r.kept2 = 6;
  r.smartSupported = 1;
  r.smartEnabled = 0;
  return r;
}

TEST(MpLayoutsTest, IdentifyCarriesTheGenerationAtEight) {
  Bytes golden = Zeros(10);
  PutText(golden, 0, "OKTRAID");
  Put(golden, 8, {0x02, 0x00});
  // Called without an argument, so this also pins the default generation, 2.
  EXPECT_EQ(EncodeIdentifyReply(), golden);
  EXPECT_EQ(DecodeIdentifyGeneration(golden), 2);
  EXPECT_FALSE(DecodeIdentifyGeneration(Zeros(9)));
}

TEST(MpLayoutsTest, ConfigurationEntriesAndSlotsAtTheirOffsets) {
  Bytes b = Zeros(2579);
  Put(b, 0, {0x02, '2', '0'});
  // Entry 1 starts at 647. Using it instead of entry 0 makes the test depend on the 644-byte
  // stride.
  const size_t e = 3 + 644;  // entry 1
  Put(b, e + 0, {0x03, 0, 0, 0});
  Put(b, e + 8, {0x80, 0, 0, 0});
  Put(b, e + 12, {0x02, 0, 0, 0});
  Put(b, e + 16, {0x04, 0, 0, 0});
  Put(b, e + 20, {0x00, 0xB4, 0xC4, 0x04});  // 80000000 sectors
  Put(b, e + 24, {0x01, 0, 0, 0});
  // Slot 3 starts at 28 + 462 = 490 within the entry and ends at 644, exactly where the next entry
  // begins.
  PutDrive(b, e + 28 + 154 * 3);

  auto c = DecodeConfiguration(b);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->count, 2);
  EXPECT_EQ(c->majorDigit, '2');
  EXPECT_EQ(c->minorDigit, '0');
  const LogicalDriveEntry& ld = c->entries[1];
  EXPECT_EQ(ld.kind, 3u);
  EXPECT_EQ(ld.stripeSectors, 128u);
  EXPECT_EQ(ld.driverValue, 2u);
  EXPECT_EQ(ld.slotCount, 4u);
  EXPECT_EQ(ld.sectors, 80000000u);
  EXPECT_EQ(ld.number, 1u);
  EXPECT_EQ(ld.slots[3], Drive());
  // Bytes 4 to 7 of an entry have no field in LogicalDriveEntry, so the exact round trip relies on
  // their being zero here.
  EXPECT_EQ(EncodeConfiguration(*c), b);
  EXPECT_FALSE(DecodeConfiguration(Zeros(2578)));
}

TEST(MpLayoutsTest, CountsAboveFourAreReadAsFour) {
  Bytes b = Zeros(2579);
  // A count of 255 and, below, 9 member slots in entry 0: decoding still succeeds, and only the
  // Usable...Count() methods limit the values to 4.
  Put(b, 0, {0xFF});
  Put(b, 3 + 16, {0x09, 0, 0, 0});
  auto c = DecodeConfiguration(b);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->UsableCount(), 4u);
  EXPECT_EQ(c->entries[0].UsableSlotCount(), 4u);

  Bytes l = Zeros(620);
  // This is 256, whose low byte is zero. A decoder that read the count as a single byte would get
  // 0 and fail the check for 4.
  Put(l, 0, {0x00, 0x01, 0, 0});
  EXPECT_EQ(DecodeDriveList(l)->UsableCount(), 4u);
}

TEST(MpLayoutsTest, DriveListsHoldRecordsFromOffsetFour) {
  Bytes b = Zeros(620);
  Put(b, 0, {0x02, 0, 0, 0});
  // Only record 1, at 158, is filled. Record 0 stays zero and must decode to a default DriveRecord
  // with empty texts.
  PutDrive(b, 4 + 154);
  auto l = DecodeDriveList(b);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->count, 2u);
  EXPECT_EQ(l->records[1], Drive());
  EXPECT_EQ(l->records[0], DriveRecord{});
  EXPECT_EQ(EncodeDriveList(*l), b);
  EXPECT_FALSE(DecodeDriveList(Zeros(619)));
}

TEST(MpLayoutsTest, StatusBlockHasFourArraysOfFourWords) {
  Bytes b = Zeros(64);
  Put(b, 4, {0x02});   // logical drive 1 degraded
  Put(b, 16, {0x0F});  // no drive at position 0
  Put(b, 28, {0xFF});  // position 3 ready
  Put(b, 40, {0x01});  // error-log flag of position 2
  Put(b, 60, {0x03});  // driver id 3 rebuilding an optimal logical drive
  StatusBlock s;
  // The arrays are set at differing indexes, so an exchanged array or a wrong stride moves a
  // value: driveStates[3], for instance, belongs at 16 + 4 * 3 = 28.
  s.logicalDriveStates[1] = 2;
  s.driveStates[0] = 15;
  s.driveStates[3] = 255;
  s.errorLogFlags[2] = 1;
  s.activities[3] = 3;
  EXPECT_EQ(EncodeStatusBlock(s), b);
  EXPECT_EQ(DecodeStatusBlock(b), s);
  EXPECT_FALSE(DecodeStatusBlock(Zeros(63)));
}

TEST(MpLayoutsTest, ActivityCommandsAtTheirOffsets) {
  Bytes control = Zeros(20);
  Put(control, 0, {0x01});
  Put(control, 12, {0x04});  // controller 1 position 0
  Put(control, 16, {0x07});
  EXPECT_EQ(EncodeActivityControl({command_wire::kStepCheck, 0, 0, 4, 7}), control);
  EXPECT_EQ(DecodeActivityControl(control), (ActivityControl{1, 0, 0, 4, 7}));

  Bytes progress = Zeros(32);
  Put(progress, 8, {0x00, 0x5A, 0x62, 0x02});
  Put(progress, 12, {0x10, 0x27});
  Put(progress, 16, {0x03});
  Put(progress, 20, {0x01});
  Put(progress, 24, {0x02});
  Put(progress, 28, {0x3C});
  ActivityProgress p{40000000, 10000, 3, 1, 2, 60};
  EXPECT_EQ(EncodeActivityProgress(p), progress);
  EXPECT_EQ(DecodeActivityProgress(progress), p);

  Bytes result = Zeros(48);
  Put(result, 16, {0x05});
  Put(result, 32, {0x06});
  Put(result, 36, {0x02});
  ActivityResult r{5, 6, command_wire::kCompletionAborted};
  EXPECT_EQ(EncodeActivityResult(r), result);
  EXPECT_EQ(DecodeActivityResult(result), r);

  Bytes status = Zeros(32), res = Zeros(48);
  Put(status, 0, {0x03});
  Put(res, 0, {0x03});
  EXPECT_EQ(EncodeActivityStatusRequest(3), status);
  EXPECT_EQ(EncodeActivityResultRequest(3), res);
  EXPECT_EQ(DecodeDriverIdRequest(res), 3u);
  EXPECT_FALSE(DecodeActivityProgress(Zeros(31)));
  EXPECT_FALSE(DecodeActivityResult(Zeros(47)));
}

}  // namespace
}  // namespace orvik::mp
