// Drive state changes, removals and insertions as the simulated controller
// shows them, followed through the poll operations and the refresh.
#include <gtest/gtest.h>

#include <thread>

#include "driver/mp133/testing/mp133_of_facade.h"
#include "driver/testing/drive_poll.h"
#include "tests/harness/daemon_fixture.h"

namespace orvik {
namespace {

// Each test gets its own simulated controller with a freshly built database. Poll and Refresh take
// the database mutex just for their own call, so a test can look at the records between the steps;
// the two tests that read drive logs through the facade take the mutex themselves.
class DriveChangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bed_ = test::DaemonFixture::FromScenarioFile("default.json");
    ASSERT_TRUE(bed_->started());
    ASSERT_EQ(bed_->DetectAndBuildAs(DRIVER_KIND_MP133), 0);
  }
  // Hands back the poll's own result. In these tests it is 0 when the known records suffice, even
  // if a drive changed state, and 1 when a drive came or went and a Refresh has to follow.
  int Poll(std::vector<PhysicalDriveRecord*>* changed, bool* refresh) {
    std::lock_guard<DatabaseMutex> l(bed_->db().mutex());
    return test::PollDrives(bed_->facade(), changed, refresh);
  }
  void Refresh() {
    std::lock_guard<DatabaseMutex> l(bed_->db().mutex());
    bed_->parts().builder().RefreshDatabase();
  }

  std::unique_ptr<test::DaemonFixture> bed_;
};

TEST_F(DriveChangesTest, FailedMemberIsReportedOnce) {
  ASSERT_TRUE(bed_->Ctl({"drive-state", "0", "1", "2"}).first);
  std::vector<PhysicalDriveRecord*> changed;
  // Starts out true so that the check below proves the poll cleared it.
  bool refresh = true;
  ASSERT_EQ(Poll(&changed, &refresh), 0);
  EXPECT_FALSE(refresh);
  ASSERT_EQ(changed.size(), 1u);
  // The label in the messages does not follow the position: position 1 is 'PORT # 2', while
  // position 3 is 'PORT # 3'.
  EXPECT_EQ(changed[0], bed_->DriveAtPosition(1));
  EXPECT_EQ(bed_->DriveAtPosition(1)->state, kDriveFailed);
  EXPECT_NE(bed_->LogText().find("(ERROR) : Physical drive 'PORT # 2' status : Failed"),
            std::string::npos);
  EXPECT_NE(bed_->WallText().find("Physical drive 'PORT # 2' status : Failed\n"),
            std::string::npos);
  std::vector<OperationEvent> events = bed_->Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type(), EVENT_PHYSICAL_DRIVE);
  EXPECT_EQ(events[0].b(2), 4);
  EXPECT_EQ(events[0].b(3), kDriveFailed);

  // The vector still holds the drive from the first poll, so finding it empty shows that the poll
  // clears it as well as reporting nothing new.
  ASSERT_EQ(Poll(&changed, &refresh), 0);
  EXPECT_TRUE(changed.empty());
  EXPECT_EQ(bed_->Events().size(), 1u);
}

TEST_F(DriveChangesTest, PulledAndInsertedDrivesGoThroughTheRescan) {
  // Kept as a plain number because the record itself is dropped by the refresh after the pull.
  uint32_t readyNumber = bed_->DriveAtPosition(3)->number;
  ASSERT_TRUE(bed_->Ctl({"remove-drive", "0", "3"}).first);
  std::vector<PhysicalDriveRecord*> changed;
  bool refresh = false;
  EXPECT_EQ(Poll(&changed, &refresh), 1);
  EXPECT_TRUE(refresh);
  // Cleared first, so that finding it set afterwards is the work of this refresh.
  bed_->flags().configChanged = false;
  Refresh();
  EXPECT_EQ(bed_->DriveAtPosition(3), nullptr);
  EXPECT_TRUE(bed_->flags().configChanged);
  EXPECT_TRUE(bed_->flags().configRefreshed);
  EXPECT_TRUE(bed_->flags().databaseValid);
  EXPECT_NE(bed_->LogText().find("(WARNING) : Physical drive 'PORT # 3' removed"),
            std::string::npos);
  // The refresh brought the database in line with the driver, so the missing drive does not ask
  // for another rescan.
  EXPECT_EQ(Poll(&changed, &refresh), 0);

  ASSERT_TRUE(bed_->Ctl({"insert-drive", "0", "3", "--state", "255"}).first);
  EXPECT_EQ(Poll(&changed, &refresh), 1);
  Refresh();
  ASSERT_NE(bed_->DriveAtPosition(3), nullptr);
  // A drive put back at the same position gets its former number again, and the insertion event
  // below carries that number.
  EXPECT_EQ(bed_->DriveAtPosition(3)->number, readyNumber);
  EXPECT_NE(bed_->LogText().find("Physical drive 'PORT # 3' inserted. Status : Ready"),
            std::string::npos);
  std::vector<OperationEvent> events = bed_->Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].b(5), 2);  // removed
  EXPECT_EQ(events[1].b(5), 1);  // inserted
  EXPECT_EQ(events[1].b(1), readyNumber);
  EXPECT_EQ(events[1].b(2), 6);
  EXPECT_EQ(Poll(&changed, &refresh), 0);
  EXPECT_FALSE(refresh);
}

TEST_F(DriveChangesTest, RemovedMirrorMemberLeavesItsPartnerAlone) {
  PhysicalDriveRecord* d0 = bed_->DriveAtPosition(0);
  ASSERT_TRUE(bed_->Ctl({"remove-drive", "0", "1"}).first);
  // No poll comes before this: the rescan finds the missing drive by itself.
  Refresh();
  EXPECT_EQ(bed_->DriveAtPosition(1), nullptr);
  // d0 was fetched before the refresh and is still used here, so the rescan has to keep the record
  // of a drive that stayed and only clear its link to the lost partner.
  EXPECT_EQ(d0->partner, nullptr);
  LogicalDriveRecord& ld = *bed_->db().logicalDriveList.head();
  // The array survives with its one remaining member, and its span is not dropped.
  EXPECT_EQ(ld.members.size(), 1u);
  EXPECT_EQ(bed_->db().spanList.size(), 1u);
}

TEST_F(DriveChangesTest, NewErrorLogEntriesAndTheMediaErrorCount) {
  ASSERT_TRUE(bed_->Ctl({"media-errors", "0", "1", "5"}).first);
  std::vector<PhysicalDriveRecord*> drives;
  // Held to the end of the test, since the pointers in the vector are used across both driver
  // calls.
  std::lock_guard<DatabaseMutex> l(bed_->db().mutex());
  ASSERT_EQ(bed_->facade().GetDrivesWithErrors(&drives).code(), 0);
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(drives[0], bed_->DriveAtPosition(1));
  ASSERT_EQ(bed_->facade().ReadDriveErrorLog(*drives[0]).result.code(), 0);
  EXPECT_EQ(drives[0]->mediaErrorCount(), 5);
}

TEST_F(DriveChangesTest, BadBlockLogOfADrive) {
  ASSERT_TRUE(bed_->Ctl({"bad-blocks", "0", "0", "16", "255", "4096"}).first);
  std::lock_guard<DatabaseMutex> l(bed_->db().mutex());
  ASSERT_EQ(bed_->facade().ReadBadBlockLog(*bed_->DriveAtPosition(0)).code(), 0);
  EXPECT_EQ(bed_->DriveAtPosition(0)->sbbmSectors, (std::vector<uint32_t>{16, 255, 4096}));
  // The count is the number of entries: sectors 16, 255 and 4096 make 3.
  EXPECT_EQ(bed_->DriveAtPosition(0)->sbbmErrorCount, 3);
}

TEST_F(DriveChangesTest, RequestsFromSeveralThreadsAtOnce) {
  std::vector<std::thread> threads;
  // The threads only count what went wrong; the single expectation is made once they are joined.
  // Four threads with 20 rounds of two requests make 160 requests.
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        DriverVersion v;
        command_wire::AdapterStatus s;
        // Comparing the version as well as the result catches a request that succeeds but brings
        // back the wrong data.
        if (!bed_->facade().GetDriverVersion(&v).ok() || v.majorVersion != 1) ++failures;
        if (Mp133Of(bed_->facade()).ReadAdapterStatus(&s, false) != 0) ++failures;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace orvik
