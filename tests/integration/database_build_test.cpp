// The build, refresh, recreate and clear sequences: which driver reads run,
// in which order, where they stop, and the flags around them.
#include <gtest/gtest.h>

#include <atomic>

#include "driver/database_builder.h"
#include "driver/mp133/testing/mp133_of_facade.h"
#include "driver/mp133/testing/mp133_test_bed.h"

namespace orvik {
namespace {

using test::DriveFields;
using test::EntryFields;
using test::Mp133TestBed;
using test::StatusFields;

// One mirror over positions 0 and 1. In the fixture's three-drive installation, position 2
// therefore belongs to no logical drive.
EntryFields Raid1() {
  EntryFields e;
  e.raidCode = 1;
  e.drivesPerSpan = 2;
  e.spanCount = 1;
  e.shareSectors = 2000;
  e.spans = {{0, 1}};
  return e;
}

// One drive per listed position, with every other field left at its DriveFields default.
std::vector<DriveFields> Drives(std::vector<uint32_t> positions) {
  std::vector<DriveFields> d;
  for (uint32_t p : positions) {
    DriveFields x;
    x.position = p;
    d.push_back(x);
  }
  return d;
}

// Each test starts with a detected installation but no database; the test itself runs the build.
class DatabaseBuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StatusFields s;
    // One presence bit per position: 0x07 is binary 111, for positions 0, 1 and 2. It has to agree
    // with the drive table served below.
    s.presence = 0x07;
    bed_.ServeInstallation({Raid1()}, Drives({0, 1, 2}), s);
    bed_.device_->OnPayload(22, Bytes(520, 0), 8);  // SMART: no error
    ASSERT_TRUE(bed_.Detect());
    // Drops what detection sent, so that the recorded codes begin with the build's own first
    // request.
    bed_.device_->ClearSent();
  }
  // Sector reads: the version, the logical drives, the spans.
  void FailSectorReadNumber(int n) {
    // The handler outlives this call, so the counter is shared with it by pointer. It counts from
    // here on; sector reads made during detection are not included.
    auto count = std::make_shared<std::atomic<int>>(0);
    Bytes reply = test::ConfigSectorReply(test::IrcdSector({Raid1()}));
    bed_.device_->On(125, [count, n, reply](const test::SentRequest&) {
      // Only read n fails: with n = 2 the first read is answered, the second fails, and a third
      // would be answered again.
      return test::ScriptedReply{++*count == n, reply, 0};
    });
  }

  Mp133TestBed bed_;
  // Declared after bed_ because it is constructed from the bed's database, facade and flags, and
  // must be destroyed before them.
  DatabaseBuilder builder_{bed_.db_, *bed_.facade_, bed_.flags_};
};

TEST_F(DatabaseBuildTest, BuildReadsInOrderAndEndsValid) {
  EXPECT_TRUE(builder_.RunFirstBuild().ok());
  EXPECT_TRUE(bed_.flags_.databaseValid);
  EXPECT_TRUE(bed_.flags_.databaseReady);
  std::vector<uint32_t> codes = bed_.device_->sentCodes();
  // Versions and features, then adapters, logical drives, physical drives.
  ASSERT_GE(codes.size(), 6u);
  EXPECT_EQ((std::vector<uint32_t>(codes.begin(), codes.begin() + 5)),
            (std::vector<uint32_t>{21, 125, 57, 18, 125}));
  EXPECT_EQ(bed_.db_.controllerList.size(), 1u);
  EXPECT_EQ(bed_.db_.logicalDriveList.size(), 1u);
  EXPECT_EQ(bed_.db_.physicalDriveList.size(), 3u);
  // No information block was obtained: no event-log collection.
  EXPECT_EQ(bed_.device_->CountSent(103), 0u);
}

TEST_F(DatabaseBuildTest, FailedStepStopsTheBuildAndKeepsWhatWasRead) {
  // The later the failing read comes, the more is kept: 21 opens the build and 18 reads the
  // adapters, so neither leaves a controller. 15 reads the physical drives, when the controller is
  // already recorded.
  struct Case {
    uint32_t failing;
    size_t controllers;
  } cases[] = {{21, 0}, {18, 0}, {15, 1}};
  for (const Case& c : cases) {
    // A new bed for each case, since both the scripted failure and the records of a stopped build
    // would carry over.
    Mp133TestBed bed;
    StatusFields s;
    s.presence = 0x07;
    bed.ServeInstallation({Raid1()}, Drives({0, 1, 2}), s);
    ASSERT_TRUE(bed.Detect());
    bed.device_->Fail(c.failing);
    DatabaseBuilder builder(bed.db_, *bed.facade_, bed.flags_);
    EXPECT_FALSE(builder.RunFirstBuild().ok()) << c.failing;
    // Ready is set even when the build fails; valid is what tells success from failure.
    EXPECT_TRUE(bed.flags_.databaseReady) << c.failing;
    EXPECT_FALSE(bed.flags_.databaseValid) << c.failing;
    EXPECT_EQ(bed.db_.controllerList.size(), c.controllers) << c.failing;
    EXPECT_TRUE(bed.db_.physicalDriveList.empty()) << c.failing;
  }
}

TEST_F(DatabaseBuildTest, LogicalDriveReadFailingAtStartLeavesControllersOnly) {
  // The first sector read gives the version, the second the logical drives. Code 18 runs between
  // them, so the controller is already recorded when the build stops, and code 15 is never sent.
  FailSectorReadNumber(2);
  EXPECT_FALSE(builder_.RunFirstBuild().ok());
  EXPECT_EQ(bed_.db_.controllerList.size(), 1u);
  EXPECT_TRUE(bed_.db_.logicalDriveList.empty());
  EXPECT_TRUE(bed_.db_.physicalDriveList.empty());
  EXPECT_EQ(bed_.device_->CountSent(15), 0u);
}

TEST_F(DatabaseBuildTest, FeatureReadFailureIsIgnored) {
  bed_.device_->Fail(57);
  EXPECT_TRUE(builder_.RunFirstBuild().ok());
  EXPECT_FALSE(Mp133Of(*bed_.facade_).sbbmSupported());
}

TEST_F(DatabaseBuildTest, InformationBlockWithAnEventLogStartsTheCollection) {
  bed_.device_->OnPayload(101, test::Words(2, 1, 1));
  bed_.device_->OnPayload(102, Bytes(13, 0));
  bed_.device_->OnPayload(103, Bytes(8, 0));
  // Must come before the build: without the information block no event log is collected, as the
  // in-order test shows.
  ASSERT_TRUE(bed_.facade_->GetDriverInfo());
  EXPECT_TRUE(builder_.RunFirstBuild().ok());
  // The collection may still be running when the build returns, so the requests are counted only
  // once it is idle.
  EXPECT_TRUE(bed_.facade_->eventLogCollector().WaitIdle(std::chrono::seconds(10)));
  EXPECT_GE(bed_.device_->CountSent(102), 1u);  // read with the controllers
  EXPECT_GE(bed_.device_->CountSent(103), 1u);
}

TEST_F(DatabaseBuildTest, RefreshUnderIrcd3RescansAndChecksSmart) {
  ASSERT_TRUE(builder_.RunFirstBuild().ok());
  bed_.device_->ClearSent();
  // Cleared so that finding it set afterwards proves the refresh set it.
  bed_.flags_.configRefreshed = false;
  // The refresh runs with the database lock held by its caller; the first build above is called
  // without it.
  std::lock_guard<DatabaseMutex> l(bed_.db_.mutex());
  builder_.RefreshDatabase();
  EXPECT_TRUE(bed_.flags_.configRefreshed);
  EXPECT_TRUE(bed_.flags_.databaseValid);
  EXPECT_EQ(bed_.device_->CountSent(15), 1u);
  // One SMART request for each of the three drives, including the one outside the mirror.
  EXPECT_EQ(bed_.device_->CountSent(22), 3u);
}

TEST_F(DatabaseBuildTest, RefreshUnderTheOlderModelRunsTheDriveChangeChecks) {
  // Replaces the fixture's sector with one of version 2.0. It must be in place before the build,
  // which reads the version that the refresh then goes by.
  bed_.device_->OnPayload(125, test::ConfigSectorReply(test::IrcdSector({Raid1()}, '2', '0')));
  ASSERT_TRUE(builder_.RunFirstBuild().ok());
  ASSERT_EQ(bed_.db_.ircdVersion.majorVersion, 2);
  bed_.device_->ClearSent();
  std::lock_guard<DatabaseMutex> l(bed_.db_.mutex());
  builder_.RefreshDatabase();
  // The MP133 driver's checks do nothing; only SMART is asked.
  EXPECT_EQ(bed_.device_->CountSent(15), 0u);
  EXPECT_EQ(bed_.device_->CountSent(22), 3u);
  EXPECT_TRUE(bed_.flags_.configRefreshed);
}

TEST_F(DatabaseBuildTest, RecreateReadsDrivesAnewAndKeepsControllers) {
  ASSERT_TRUE(builder_.RunFirstBuild().ok());
  ControllerRecord* controller = bed_.db_.controllerList.head();
  // A fourth drive appears: the drive table and the presence bits (0x0F, positions 0 to 3) change
  // together.
  bed_.device_->OnPayload(15, test::DriveTableReply(Drives({0, 1, 2, 3})));
  StatusFields s;
  s.presence = 0x0F;
  bed_.device_->OnPayload(14, test::AdapterStatusReply(s));
  std::lock_guard<DatabaseMutex> l(bed_.db_.mutex());
  EXPECT_TRUE(builder_.RecreateDatabase().ok());
  // Compares addresses: the same record must survive, not an equal one built anew.
  EXPECT_EQ(bed_.db_.controllerList.head(), controller);
  EXPECT_EQ(bed_.db_.controllerList.size(), 1u);
  EXPECT_EQ(bed_.db_.physicalDriveList.size(), 4u);
  EXPECT_EQ(bed_.db_.logicalDriveList.size(), 1u);
  EXPECT_EQ(controller->drives.size(), 4u);
  EXPECT_TRUE(bed_.flags_.databaseValid);
}

TEST_F(DatabaseBuildTest, ClearWithAndWithoutControllers) {
  ASSERT_TRUE(builder_.RunFirstBuild().ok());
  // Without controllers, the controller record stays but its own list of drives is emptied too;
  // passing true then removes the record itself.
  builder_.ClearDatabase(false);
  EXPECT_EQ(bed_.db_.controllerList.size(), 1u);
  EXPECT_TRUE(bed_.db_.controllerList.head()->drives.empty());
  EXPECT_TRUE(bed_.db_.spanList.empty());
  builder_.ClearDatabase(true);
  EXPECT_TRUE(bed_.db_.controllerList.empty());
}

}  // namespace
}  // namespace orvik
