// Golden layouts of the settings, driver version, error entry, activity and
// error-log blocks.
#include <gtest/gtest.h>

#include "driver/classic/wire/classic_activity.h"
#include "driver/classic/wire/classic_driver_version.h"
#include "driver/classic/wire/classic_error_entry.h"
#include "driver/classic/wire/classic_error_log.h"
#include "driver/classic/wire/classic_options.h"
#include "driver/shared/wire/wire_test_bytes.h"

namespace orvik::classic {
namespace {

using command_wire::testing::Put;
using command_wire::testing::Zeros;

TEST(ClassicOptionsTest, SevenWordsInRecordOrder) {
  Bytes b = Zeros(28);
  Put(b, 0, {5, 0, 0, 0});
  Put(b, 4, {10, 0, 0, 0});
  Put(b, 8, {1, 0, 0, 0});
  Put(b, 12, {1, 0, 0, 0});
  // All bits set must read as -1, which shows that the words are signed.
  Put(b, 16, {0xFF, 0xFF, 0xFF, 0xFF});
  Put(b, 20, {1, 0, 0, 0});
  // The 1 in the second byte gives 256, so the low byte comes first.
  Put(b, 24, {0, 1, 0, 0});
  auto o = DecodeDriverOptions(b);
  ASSERT_TRUE(o);
  EXPECT_EQ(*o, (DriverOptions{5, 10, 1, 1, -1, 1, 256}));
  EXPECT_EQ(EncodeDriverOptions(*o), b);
  // A block one byte short is refused as a whole, not decoded in part.
  EXPECT_FALSE(DecodeDriverOptions(Zeros(27)));
}

TEST(ClassicDriverVersionTest, TwoHalfWordsAndAWord) {
  Bytes b = Zeros(8);
  // The last four bytes, low byte first, make the build number 0x0201, which is 513.
  Put(b, 0, {2, 0, 3, 0, 0x01, 0x02, 0, 0});
  auto v = DecodeDriverVersion(b);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, (DriverVersion{2, 3, 0x0201}));
  EXPECT_EQ(EncodeDriverVersion(*v), b);
  EXPECT_FALSE(DecodeDriverVersion(Zeros(7)));
}

TEST(ClassicErrorEntryTest, TypeIdAndMemberIndex) {
  Bytes b = Zeros(36);
  Put(b, 0, {1});
  Put(b, 4, {12, 0, 0, 0});
  Put(b, 8, {3, 0, 0, 0});
  auto e = DecodeErrorEntry(b);
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, (ErrorEntry{kErrorEntryNewErrors, 12, 3}));
  // The comparison covers all 36 bytes, so the encoder must write zero to bytes 1-3 and 12-35,
  // which belong to no field.
  EXPECT_EQ(EncodeErrorEntry(*e), b);
  EXPECT_FALSE(DecodeErrorEntry(Zeros(35)));
}

// The six fields hold six different values, so two exchanged offsets would fail the comparison.
TEST(ClassicActivityTest, StatusAnswerFieldsAtTheirOffsets) {
  Bytes b = Zeros(28);
  Put(b, 0, {7, 0, 0, 0});
  Put(b, 4, {4, 0, 0, 0});
  Put(b, 8, {3, 0, 0, 0});
  Put(b, 12, {42, 0, 0, 0});
  Put(b, 16, {2, 0, 0, 0});
  Put(b, 20, {9, 0, 0, 0});
  auto a = DecodeActivityBlock(b);
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (ActivityBlock{7, kQueryStatus, kStatusRebuilding, 42, 2, 9}));
  EXPECT_EQ(EncodeActivityBlock(*a), b);
  EXPECT_FALSE(DecodeActivityBlock(Zeros(27)));
}

TEST(ClassicErrorLogTest, LogFromOffsetEightWithItsLastByteOutsideTheRequest) {
  Bytes b = Zeros(519);
  Put(b, 0, {2, 0, 0, 0});
  Put(b, 4, {1, 0, 0, 0});
  Put(b, 8 + 11, {0x05, 0x01});  // media error count 261
  // The log starts at 8, so its byte 510 sits at 518, the last byte of the block.
  Put(b, 518, {0xAB});           // log byte 510
  auto blk = DecodeErrorLogBlock(b);
  ASSERT_TRUE(blk);
  EXPECT_EQ(blk->logicalDriveId, 2);
  EXPECT_EQ(blk->memberIndex, 1);
  EXPECT_EQ(blk->log[11], 0x05);
  EXPECT_EQ(blk->log[12], 0x01);
  EXPECT_EQ(blk->log[510], 0xAB);
  // Log byte 511 would be at offset 519, just past this block, so the decoder has to leave it
  // zero.
  EXPECT_EQ(blk->log[511], 0);
  // The encoder returns 519 bytes again, without log byte 511.
  EXPECT_EQ(EncodeErrorLogBlock(*blk), b);

  Bytes whole = b;
  whole.push_back(0xCD);  // a caller's 520-byte buffer holds the last byte
  // The same decoder accepts the longer buffer and now takes the byte at offset 519 as log byte
  // 511.
  EXPECT_EQ(DecodeErrorLogBlock(whole)->log[511], 0xCD);
  EXPECT_FALSE(DecodeErrorLogBlock(Zeros(518)));
}

}  // namespace
}  // namespace orvik::classic
