#include "driver/mp133/wire/mp133_ircd_sector.h"

#include <gtest/gtest.h>

#include "driver/mp133/wire/mp133_settings_block.h"
#include "driver/shared/wire/wire_test_bytes.h"

namespace orvik::mp133 {
namespace {

using command_wire::testing::Put;
using command_wire::testing::PutText;
using command_wire::testing::Zeros;

// A RAID 1 logical drive 0 on positions 0 and 1, an unused entry 1 and a
// RAID 10 logical drive 2, with a hot spare at position 2.
Bytes GoldenSector() {
  Bytes b = command_wire::testing::Zeros(512);
  command_wire::testing::PutText(b, 0, "$_IDE$");
  command_wire::testing::Put(b, 7, {'3', '0', 0x03});
  // Entry 0 at 16.
  Put(b, 16, {0x10, 0x00, 0x01, 0x00, 0x02, 0x01});
  Put(b, 32, {0x00, 0x10, 0x00, 0x00});  // share 4096 sectors
  Put(b, 38, {0x00, 0x00, 0x00, 0x00});  // start
  Put(b, 44, {0x00, 0x01, 0xFF, 0xFF});
  // Entry 1 at 64: not in use.
  Put(b, 67, {0x04});
  // Entry 2 at 112.
  Put(b, 112, {0x20, 0x00, 0x01, 0x02, 0x02, 0x02});
  Put(b, 128, {0x00, 0x20, 0x00, 0x00});
  Put(b, 134, {0x00, 0x08, 0x00, 0x00});
  Put(b, 140, {0x00, 0x01, 0xFF, 0xFF});
  Put(b, 144, {0x00, 0x20, 0x00, 0x00});
  Put(b, 150, {0x00, 0x04, 0x00, 0x00});
  Put(b, 156, {0x10, 0x11, 0xFF, 0xFF});
  // Drive table at 406, with bytes of its own behind each first byte.
  Put(b, 406, {0x00, 0xAA});
  Put(b, 414, {0x00});
  Put(b, 422, {0x0D});
  Put(b, 430, {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xBB});
  Put(b, 500, {0x55});
  return b;
}

TEST(Mp133IrcdSectorTest, DecodesHeaderEntriesSpansAndDriveTable) {
  auto s = DecodeIrcdSector(GoldenSector());
  ASSERT_TRUE(s);
  EXPECT_EQ(std::string(s->signature.begin(), s->signature.begin() + 6), "$_IDE$");
  EXPECT_EQ(s->MajorVersion(), 3);
  EXPECT_EQ(s->MinorVersion(), 0);
  EXPECT_EQ(s->entryCount, 3);

  const IrcdEntry& e0 = s->entries[0];
  EXPECT_EQ(e0.stripeValue, 16);
  EXPECT_EQ(e0.raidCode, 1);
  EXPECT_TRUE(e0.InUse());
  EXPECT_EQ(e0.drivesPerSpan, 2);
  EXPECT_EQ(e0.spanCount, 1);
  EXPECT_EQ(e0.spans[0].driveSectors, 4096u);
  EXPECT_EQ(e0.spans[0].start, 0u);
  EXPECT_EQ(e0.spans[0].driveCodes, (std::array<uint8_t, 4>{0, 1, 0xFF, 0xFF}));

  EXPECT_FALSE(s->entries[1].InUse());

  const IrcdEntry& e2 = s->entries[2];
  EXPECT_EQ(e2.stripeValue, 32);
  EXPECT_EQ(e2.spanCount, 2);
  EXPECT_EQ(e2.spans[0].start, 0x800u);
  EXPECT_EQ(e2.spans[1].driveSectors, 0x2000u);
  EXPECT_EQ(e2.spans[1].start, 0x400u);
  EXPECT_EQ(e2.spans[1].driveCodes, (std::array<uint8_t, 4>{16, 17, 0xFF, 0xFF}));
  EXPECT_EQ(SectorCodeToPosition(e2.spans[1].driveCodes[0]), 2);
  EXPECT_EQ(SectorCodeToPosition(e2.spans[1].driveCodes[1]), 3);

  EXPECT_EQ(s->driveUse, (std::array<uint8_t, 4>{0, 0, 13, 0xFF}));
}

TEST(Mp133IrcdSectorTest, EncodeKeepsUnnamedBytesAsRead) {
  Bytes golden = GoldenSector();
  auto s = DecodeIrcdSector(golden);
  ASSERT_TRUE(s);
  SectorBytes same = EncodeIrcdSector(*s);
  EXPECT_EQ(Bytes(same.begin(), same.end()), golden);

  // Changing named fields touches only their bytes.
  s->entries[1].state = 0;
  s->driveUse[3] = kIrcdDriveHotSpare;
  s->entries[0].spans[0].driveCodes[1] = PositionToSectorCode(3);
  SectorBytes out = EncodeIrcdSector(*s);
  Bytes expected = golden;
  command_wire::testing::Put(expected, 67, {0x00});
  Put(expected, 430, {0x0D});
  Put(expected, 45, {0x11});
  EXPECT_EQ(Bytes(out.begin(), out.end()), expected);
}

TEST(Mp133IrcdSectorTest, HeaderChecksumMakesBytesZeroToFifteenSumToZero) {
  Bytes b = GoldenSector();
  // An old checksum must not influence the new one, or recomputing over a finished sector would
  // give a different byte.
  b[6] = 0x99;  // not counted
  SectorBytes s;
  std::copy(b.begin(), b.end(), s.begin());
  // 0x24+0x5F+0x49+0x44+0x45+0x24+0x33+0x30+0x03 = 479 = 0x1DF.
  EXPECT_EQ(IrcdHeaderChecksum(s), 0x21);
  // The low byte of 479 is 0xDF and 0x100 - 0xDF = 0x21, so adding the checksum brings the sum to
  // a multiple of 256.
  s[6] = IrcdHeaderChecksum(s);
  unsigned sum = 0;
  for (int i = 0; i < 16; ++i) sum += s[i];
  EXPECT_EQ(sum % 256, 0u);
}

TEST(Mp133IrcdSectorTest, EntryCountBeyondEightIsBoundedAndShortSectorRejected) {
  Bytes b = GoldenSector();
  b[9] = 0xFF;
  auto s = DecodeIrcdSector(b);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->entryCount, 0xFF);
  EXPECT_EQ(s->UsableEntryCount(), 8u);
  EXPECT_FALSE(DecodeIrcdSector(command_wire::testing::Zeros(511)));
}

TEST(Mp133IrcdSectorTest, DriveCodeConversion) {
  // Equal indexes pair a position with its code, so 2 becomes 16 and back; 0xFF passes through
  // unchanged both ways.
  const uint8_t positions[] = {0, 1, 2, 3, 0xFF};
  const uint8_t codes[] = {0, 1, 16, 17, 0xFF};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(PositionToSectorCode(positions[i]), codes[i]);
    EXPECT_EQ(SectorCodeToPosition(codes[i]), positions[i]);
  }
}

TEST(Mp133ConfigSectorCommandTest, RequestAndReplyPayloads) {
  ConfigSectorRequest write{command_wire::Access::kWrite, {}};
  write.sector[0] = 0x24;
  write.sector[511] = 0x77;
  Bytes golden = command_wire::testing::Zeros(516);
  command_wire::testing::Put(golden, 0, {0x04, 0x02, 0x01, 0x00});
  Put(golden, 4, {0x24});
  Put(golden, 515, {0x77});
  EXPECT_EQ(EncodeConfigSectorRequest(write), golden);
  auto back = DecodeConfigSectorRequest(golden);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->access, command_wire::Access::kWrite);
  EXPECT_EQ(back->sector, write.sector);

  Bytes readGolden = Zeros(516);
  Put(readGolden, 0, {0x04, 0x02, 0x00, 0x00});
  EXPECT_EQ(EncodeConfigSectorRequest({command_wire::Access::kRead, write.sector}), readGolden);
  ASSERT_TRUE(DecodeConfigSectorRequest(readGolden));
  EXPECT_EQ(DecodeConfigSectorRequest(readGolden)->access, command_wire::Access::kRead);

  Bytes reply = Zeros(516);
  Put(reply, 0, {0x04, 0x02});
  Put(reply, 4, {0x24, 0x5F});
  Put(reply, 515, {0x66});
  auto sector = DecodeConfigSectorReply(reply);
  ASSERT_TRUE(sector);
  EXPECT_EQ((*sector)[0], 0x24);
  EXPECT_EQ((*sector)[1], 0x5F);
  EXPECT_EQ((*sector)[511], 0x66);
  EXPECT_EQ(EncodeConfigSectorReply(*sector), reply);
}

TEST(Mp133ConfigSectorCommandTest, DamagedPayloadsRejected) {
  Bytes ok = command_wire::testing::Zeros(516);
  command_wire::testing::Put(ok, 0, {0x04, 0x02});
  Bytes badLength = ok;
  Put(badLength, 0, {0x03, 0x02});
  Bytes badSub = ok;
  Put(badSub, 2, {0x02, 0x00});
  EXPECT_FALSE(DecodeConfigSectorRequest(badLength));
  EXPECT_FALSE(DecodeConfigSectorRequest(badSub));
  EXPECT_FALSE(DecodeConfigSectorRequest(Zeros(515)));
  EXPECT_FALSE(DecodeConfigSectorReply(Zeros(515)));
}

TEST(Mp133SettingsBlockCommandTest, RequestAndReplyPayloads) {
  SettingsBlockRequest write{command_wire::Access::kWrite, {}};
  write.block[kSettingsCopyByte] = 50;
  write.block[kSettingsMismatchByte] = kSettingsCorrectMismatchesBit;
  write.block[1023] = 0xEE;
  Bytes golden = command_wire::testing::Zeros(1032);
  command_wire::testing::Put(golden, 0, {0x08, 0x04, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00});
  Put(golden, 9, {50, 0x00, 0x40});
  Put(golden, 1031, {0xEE});
  EXPECT_EQ(EncodeSettingsBlockRequest(write), golden);
  auto back = DecodeSettingsBlockRequest(golden);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->access, command_wire::Access::kWrite);
  EXPECT_EQ(back->block, write.block);

  Bytes reply = Zeros(1032);
  Put(reply, 0, {0x08, 0x04});
  Put(reply, 8, {0x00, 0x32, 0x00, 0x40, 0x0F});
  auto block = DecodeSettingsBlockReply(reply);
  ASSERT_TRUE(block);
  EXPECT_EQ((*block)[1], 0x32);
  EXPECT_EQ((*block)[3], 0x40);
  EXPECT_EQ((*block)[4], 0x0F);
  EXPECT_EQ(EncodeSettingsBlockReply(*block), reply);

  Bytes badSub = golden;
  Put(badSub, 4, {0x02});
  EXPECT_FALSE(DecodeSettingsBlockRequest(badSub));
  Bytes badLength = golden;
  Put(badLength, 0, {0x00, 0x04});
  EXPECT_FALSE(DecodeSettingsBlockRequest(badLength));
  EXPECT_FALSE(DecodeSettingsBlockRequest(Zeros(1031)));
  EXPECT_FALSE(DecodeSettingsBlockReply(Zeros(1031)));
}

}  // namespace
}  // namespace orvik::mp133
