// The composite blocks at their limits: more members than entries, texts
// wider than their fields, a controller short of channels.
#include "handlers/index_blocks.h"

#include <gtest/gtest.h>

#include <string>

#include "handlers/testing/handler_world.h"

namespace orvik {
namespace {

TEST(IndexBlocks, OnlyTheFirstFourMembersAreEntered) {
  test::HandlerWorld w;
  ControllerRecord& c = w.AddController();
  std::vector<PhysicalDriveRecord*> drives;
  for (uint8_t i = 0; i < 4; ++i) drives.push_back(&w.AddDrive(c, i / 2, i % 2, kDriveOnline));
  ControllerRecord& c1 = w.AddController();
  drives.push_back(&w.AddDrive(c1, 0, 0, kDriveOnline));
  LogicalDriveRecord& ld = w.AddLogicalDrive(
      3, kKindRaid0, kLogicalDriveOptimal, {drives[4], drives[0], drives[1], drives[2], drives[3]});
  ld.stripeSize = 64;
  const auto bytes = EncodeLogicalDriveBlock(MakeLogicalDriveBlock(w.db, ld));
  EXPECT_EQ(bytes[10], 128);  // stripe size * 2 for RAID 0
  EXPECT_EQ(bytes[18], 4);    // entries filled
  EXPECT_EQ(bytes[34], 3);
  // Member order: the controller-1 drive first (address 1 * 32), then
  // channel 0 master, ...
  EXPECT_EQ(bytes[38], 32);
  EXPECT_EQ(bytes[38 + 1], 1);
  EXPECT_EQ(bytes[38 + 155], 0);
  EXPECT_EQ(bytes[38 + 3 * 155], 0x10);  // channel 1 master; the slave is left out
}

TEST(IndexBlocks, TextsKeepTheirNulAndMissingChannelsReadZero) {
  test::HandlerWorld w;
  auto record = w.db.NewRecord<ControllerRecord>();  // no channel records
  record->adapterValue1 = 5;
  ControllerRecord& c = *w.db.AddController(std::move(record));
  PhysicalDriveRecord& d = w.AddDrive(c, 1, 0, kDriveOnline);
  d.text2 = std::string(100, 'M');
  d.text3 = std::string(50, 'S');
  LogicalDriveRecord& ld = w.AddLogicalDrive(0, kKindRaid1, kLogicalDriveOptimal, {&d});
  const auto bytes = EncodeLogicalDriveBlock(MakeLogicalDriveBlock(w.db, ld));
  EXPECT_EQ(bytes[38 + 2 + 79], 'M');
  EXPECT_EQ(bytes[38 + 2 + 80], 0);
  EXPECT_EQ(bytes[38 + 83 + 39], 'S');
  EXPECT_EQ(bytes[38 + 83 + 40], 0);
  for (size_t off = 139; off < 147; ++off) EXPECT_EQ(bytes[38 + off], 0) << off;
  EXPECT_EQ(bytes[38 + 147], 5);

  const auto controller = EncodeControllerBlock(MakeControllerBlock(c));
  for (size_t off = 2; off < 18; ++off) EXPECT_EQ(controller[off], 0) << off;
  EXPECT_EQ(controller[18], 5);
}

}  // namespace
}  // namespace orvik
