// The database the classic backend builds from the simulated driver's
// tables, and the small reads behind the facade.
#include <gtest/gtest.h>

#include "database/drive_selection.h"
#include "driver/classic/testing/classic_bed.h"

namespace orvik::test {
namespace {

// Names come in the order of the member list, so comparisons with it check the slot order as well
// as the membership.
std::vector<std::string> MemberNames(const ConfigDatabase& db, const LogicalDriveRecord& ld) {
  std::vector<std::string> names;
  for (const DriveLink& l : ld.members) names.push_back(PhysicalDriveDisplayName(db, *l.drive));
  return names;
}

TEST(ClassicBuild, DefaultScenarioGivesTheMirrorItsSparePoolAndVersions) {
  ClassicBed bed;
  ASSERT_TRUE(bed.Start("classic_default.json"));
  ASSERT_EQ(bed.DetectAndBuild(), 0);
  EXPECT_EQ(bed.facade_->GetDriverKind(), DRIVER_KIND_LINUX);
  EXPECT_EQ(bed.db_.driverVersion.majorVersion, 2);
  EXPECT_EQ(bed.db_.driverVersion.minorVersion, 3);
  EXPECT_EQ(bed.db_.driverVersion.revision, 1u);
  EXPECT_EQ(bed.db_.ircdVersion.majorVersion, 2);
  EXPECT_EQ(bed.db_.ircdVersion.minorVersion, 0);
  EXPECT_EQ(bed.facade_->GetControllerType().type, 10);

  ASSERT_EQ(bed.db_.controllerList.size(), 1u);
  const ControllerRecord& c = *bed.db_.controllerList.head();
  EXPECT_EQ(c.pciDeviceId, 1617);
  EXPECT_EQ(c.pciDeviceNumber, 10);
  EXPECT_EQ(c.busType, kBusParallelAta);
  EXPECT_EQ(c.channels.size(), 2u);

  LogicalDriveRecord* ld = bed.Ld(0);
  ASSERT_NE(ld, nullptr);
  EXPECT_EQ(ld->kind, kKindRaid1);
  EXPECT_EQ(ld->state, kLogicalDriveOptimal);
  EXPECT_EQ(ld->size, 20000000u);
  EXPECT_EQ(ld->stripeSize, 64u);
  EXPECT_EQ(ld->sourceDrives[0], 0xFF) << "no drive at address 0 may look like a target";
  EXPECT_EQ(ld->targetDrives[31], 0xFF);
  EXPECT_EQ(MemberNames(bed.db_, *ld),
            (std::vector<std::string>{"Primary Master", "Secondary Master"}));
  PhysicalDriveRecord* first = bed.At(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->partner, bed.At(2));
  EXPECT_EQ(first->size, 20000000u);
  EXPECT_EQ(first->transferMode, 12u);
  EXPECT_EQ(first->text1, "QC1.07");
  EXPECT_EQ(first->text2, "QUORBYTE QD020P");
  EXPECT_EQ(first->text3, "C2000B01");
  EXPECT_EQ(first->smartState, 1);
  EXPECT_EQ(bed.At(2)->memberIndex, 1u);

  LogicalDriveRecord* pool = bed.db_.FindSparePool();
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->number, kSparePoolNumber);
  EXPECT_NE(pool->driverId, 0) << "an error entry for logical drive 0 must never reach a spare";
  EXPECT_EQ(MemberNames(bed.db_, *pool),
            (std::vector<std::string>{"Primary Slave", "Secondary Slave"}));
  EXPECT_EQ(bed.db_.physicalDriveList.size(), 4u);
  EXPECT_EQ(bed.At(3)->number, 3u);
  EXPECT_EQ(bed.facade_->GetMountPoints(*ld), "/srv");
}

// With two controllers the same position exists twice, so lookups need the controller number and
// display names carry a "(Controller#n)" suffix that a single controller does not get.
TEST(ClassicBuild, MirrorAcrossTwoControllersAndASpareOnEach) {
  ClassicBed bed;
  ASSERT_TRUE(bed.Start("classic_two_controllers.json"));
  ASSERT_EQ(bed.DetectAndBuild(), 0);
  ASSERT_EQ(bed.db_.controllerList.size(), 2u);
  LogicalDriveRecord* ld = bed.Ld(0);
  ASSERT_NE(ld, nullptr);
  EXPECT_EQ(MemberNames(bed.db_, *ld), (std::vector<std::string>{"Primary Master(Controller#0)",
                                                                 "Primary Master(Controller#1)"}));
  // Both are position 0, but on different controllers: partners are matched across controllers,
  // not within one.
  EXPECT_EQ(bed.At(0, 0)->partner, bed.At(0, 1));
  EXPECT_EQ(bed.At(0, 1)->controller->number, 1u);
  LogicalDriveRecord* pool = bed.db_.FindSparePool();
  ASSERT_NE(pool, nullptr);
  // One pool serves both controllers. Its spares are position 2 on controller 0 and position 1 on
  // controller 1.
  EXPECT_EQ(MemberNames(bed.db_, *pool), (std::vector<std::string>{"Secondary Master(Controller#0)",
                                                                   "Primary Slave(Controller#1)"}));
  // Sorted by controller, channel and device.
  std::vector<std::string> order;
  for (const PhysicalDriveRecord& d : bed.db_.physicalDriveList)
    order.push_back(PhysicalDriveDisplayName(bed.db_, d));
  // The drives were added as both mirror members and then both spares, so the order of insertion
  // would put the second controller's Primary Master in second place.
  EXPECT_EQ(order, (std::vector<std::string>{
                       "Primary Master(Controller#0)", "Secondary Master(Controller#0)",
                       "Primary Master(Controller#1)", "Primary Slave(Controller#1)"}));
  EXPECT_EQ(bed.facade_->GetMountPoints(*ld), "/srv/mirror");
}

TEST(ClassicBuild, UnsupportedDriveCommandsAnswerAsTheGenerationDefines) {
  ClassicBed bed;
  ASSERT_TRUE(bed.Start("classic_default.json"));
  ASSERT_EQ(bed.DetectAndBuild(), 0);
  PhysicalDriveRecord& d = *bed.At(0);
  EXPECT_EQ(bed.facade_->FailDrive(d).code(), -1);
  EXPECT_EQ(bed.facade_->MakeHotSpare(d).code(), -1);
  EXPECT_EQ(bed.facade_->SendDriveCommand45(d).code(), -1);
  EXPECT_EQ(bed.facade_->StartDriveRebuild(d), StartResult::kRefused);
  EXPECT_EQ(bed.facade_->SendDriveCommand44(d).code(), 0);
  EXPECT_EQ(d.state, kDriveOnline);
  OptionsRecord options;
  options.pollInterval = 7;
  EXPECT_EQ(bed.facade_->SetDriverOptions(options).code(), 0);
  EXPECT_EQ(bed.facade_->ProbeDriver().code(), 0);
}

}  // namespace
}  // namespace orvik::test
