/*
 * Pins the 100-byte layout of the settings record in both directions, since the same bytes go to
 * the options file and to clients. Encoding is checked against bytes set by hand, so a matching
 * mistake in encoder and decoder cannot cancel out. Decoding is then checked field by field and at
 * input lengths other than 100.
 */
#include "settings/options_record.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvik {
namespace {

TEST(OptionsRecordTest, DefaultsEncodeToTheirFixedBytes) {
  OptionsBytes expected{};
  expected[6] = 5;     // pollInterval
  expected[10] = 32;   // errorThreshold
  expected[18] = 1;    // autoRebuild
  expected[34] = 100;  // activityLogSize
  expected[38] = 50;   // controllerSettingCopy
  expected[42] = 1;    // smartEnabled
  expected[43] = 60;   // smartCheckInterval
  OptionsRecord r;
  r.errorThreshold = 7;  // overwritten
  r.reserved47[0] = 9;   // cleared
  SetDefaultSettings(r);
  EXPECT_EQ(EncodeOptionsRecord(r), expected);
}

TEST(OptionsRecordTest, DecodeReadsEveryFieldAtItsOffset) {
  OptionsBytes b{};
  // Stores the low byte first: 0x00012345 at offset 34 becomes 45 23 01 00 in bytes 34 to 37.
  auto put32 = [&b](size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (8 * i));
  };
  b[0] = 0xA0;
  b[5] = 0xA5;
  put32(6, 0xFFFFFFFE);  // -2
  put32(10, 0x01020304);
  put32(14, 3);
  put32(18, 4);
  put32(22, 0x11223344);
  put32(26, 6);
  put32(30, 7);
  put32(34, 0x00012345);
  put32(38, 9);
  b[42] = 0xFE;
  // The one-byte field at 42 leaves this one unaligned at 43 to 46. Its sign bit lies in byte 46,
  // right before the reserved byte 47.
  put32(43, 0x80000000);
  b[47] = 0xB7;
  b[99] = 0xBB;

  OptionsRecord r = DecodeOptionsRecord(b);
  EXPECT_EQ(r.reserved0[0], 0xA0);
  EXPECT_EQ(r.reserved0[5], 0xA5);
  EXPECT_EQ(r.pollInterval, -2);
  EXPECT_EQ(r.errorThreshold, 0x01020304);
  EXPECT_EQ(r.failDriveOnThreshold, 3);
  EXPECT_EQ(r.autoRebuild, 4);
  EXPECT_EQ(r.reservedWord, 0x11223344);
  EXPECT_EQ(r.stopRebuildOnThreshold, 6);
  EXPECT_EQ(r.correctMismatches, 7);
  EXPECT_EQ(r.activityLogSize, 0x12345);
  EXPECT_EQ(r.controllerSettingCopy, 9);
  EXPECT_EQ(r.smartEnabled, 0xFE);
  EXPECT_EQ(r.smartCheckInterval, INT32_MIN);
  EXPECT_EQ(r.reserved47[0], 0xB7);
  EXPECT_EQ(r.reserved47[52], 0xBB);
  EXPECT_EQ(EncodeOptionsRecord(r), b) << "reserved bytes survive";
}

TEST(OptionsRecordTest, ShortInputReadsAsZeroAndLongInputIsCut) {
  // Bytes 96 to 99 are absent, so reserved47[52], which is byte 47 + 52 = 99, must read as zero.
  std::vector<uint8_t> b(96, 0);
  b[6] = 9;
  b[95] = 0x77;
  OptionsRecord r = DecodeOptionsRecord(b);
  EXPECT_EQ(r.pollInterval, 9);
  EXPECT_EQ(r.reserved47[95 - 47], 0x77);
  EXPECT_EQ(r.reserved47[52], 0);
  std::vector<uint8_t> longer(150, 0xCC);
  EXPECT_EQ(EncodeOptionsRecord(DecodeOptionsRecord(longer))[99], 0xCC);
  // Empty input gives an all-zero record, not the default settings.
  EXPECT_EQ(DecodeOptionsRecord({}), OptionsRecord{});
}

}  // namespace
}  // namespace orvik
