// Rebuilds and consistency checks with the MP driver against the simulated
// controller: a refused first step, a stop between two pairs, the take-over
// of what the driver runs, and the automatic rebuild of a degraded mirror
// onto the hot spare (the cases both generations share are in
// operation_cases_test.cpp).
#include <gtest/gtest.h>

#include "tests/integration/testing/mp133_operations.h"

namespace orvik {
namespace {

using test::DaemonFixture;

// One pair step of the shipped MP mirrors (80000000 sectors a pair) at the
// simulator's default speed.
constexpr double kStepSeconds = 80.0;

class MpOperationsTest : public ::testing::Test {
 protected:
  void Build(const std::string& scenario) {
    fixture_ = test::OperationsFixtureFromFile(scenario);
    ASSERT_TRUE(fixture_->started());
    ASSERT_EQ(fixture_->DetectAndBuildAs(DRIVER_KIND_MP), 0);
  }
  // The step has ended in the simulator and the worker has gone.
  void FinishAndPoll(double seconds) {
    bed().clock().Advance(seconds);
    ASSERT_TRUE(test::WaitWorkerEnded(bed(), 0));
    bed().Poll();
  }
  size_t Lines(const std::string& line) { return bed().CountSyslogLines(line); }

  DaemonFixture& bed() { return *fixture_; }
  std::unique_ptr<DaemonFixture> fixture_;
};

TEST_F(MpOperationsTest, RefusedFirstStepStartsNothing) {
  Build("mp_default.json");
  bed().Poll();
  ASSERT_TRUE(bed().Ctl({"fail-requests", "8", "1"}).first);
  EXPECT_EQ(bed().Locked([&] { return bed().facade().StartConsistencyCheck(bed().Ld(0)); }),
            StartResult::kRefused);
  EXPECT_TRUE(test::WorkerEnded(bed(), 0));
  EXPECT_EQ(bed().Ld(0).checkRunning, 0u);
  EXPECT_EQ(bed().Ld(0).sourceDrives[0], kNoDrive);
  EXPECT_TRUE(bed().ActivityRecords().empty());
  EXPECT_TRUE(bed().OperationEvents(1).empty());  // no start event
  EXPECT_EQ(bed().CountSyslogLines("6 Check Consistency Source drive Primary Master, Target drive "
                                   "Secondary Master"),
            0u);
  // Said once, with the driver's reason; the next start works.
  size_t said = 0;
  for (const std::string& l : bed().SyslogLines())
    said += l.rfind("4 Check Consistency did not start on Logical Drive#0: ", 0) == 0;
  EXPECT_EQ(said, 1u);
  EXPECT_EQ(bed().Locked([&] { return bed().facade().StartConsistencyCheck(bed().Ld(0)); }),
            StartResult::kStarted);
  EXPECT_EQ(bed().CountSyslogLines("6 Check Consistency Source drive Primary Master, Target drive "
                                   "Secondary Master"),
            1u);
  // A second start while the worker runs is refused.
  bed().Ld(0).checkRunning = 0;
  EXPECT_EQ(bed().Locked([&] { return bed().facade().StartConsistencyCheck(bed().Ld(0)); }),
            StartResult::kRefused);
  bed().Ld(0).checkRunning = 1;
  EXPECT_EQ(bed().Requests(8), 2u);
}

TEST_F(MpOperationsTest, CheckStoppedBetweenPairsSendsNoFurtherStep) {
  Build("mp_raid10.json");
  bed().Poll();
  ASSERT_EQ(bed().Locked([&] { return bed().facade().StartConsistencyCheck(bed().Ld(0)); }),
            StartResult::kStarted);
  bed().Poll();
  EXPECT_EQ(Lines("6 Check Consistency was started on Logical Drive#0"), 1u);
  bed().Locked([&] {
    // The first pair ends while the worker waits for the lock.
    bed().clock().Advance(kStepSeconds);
    EXPECT_EQ(bed().facade().StopConsistencyCheck(bed().Ld(0)).result.code(), 0);
  });
  EXPECT_TRUE(test::WorkerEnded(bed(), 0));
  EXPECT_EQ(bed().Requests(8), 2u);  // the first pair and the stop
  EXPECT_EQ(Lines("6 Check Consistency stopped on Logical Drive#0"), 1u);
  EXPECT_EQ(bed().ActivityCodes(),
            (std::vector<uint8_t>{ACTIVITY_CHECK_STARTED, ACTIVITY_CHECK_STOPPED}));
  EXPECT_EQ(bed().OperationEvents(4).size(), 1u);
  bed().Poll();
  bed().Poll();
  EXPECT_EQ(bed().Ld(0).checkRunning, 0u);
  EXPECT_TRUE(bed().OperationEvents(10).empty());  // no end reported besides the stop
  EXPECT_TRUE(bed().OperationEvents(7).empty());
}

TEST_F(MpOperationsTest, RunningRebuildIsTakenOverAtBuildAndCompletesOnce) {
  Build("mp_rebuild_running.json");
  LogicalDriveRecord& ld = bed().Ld(0);
  EXPECT_EQ(ld.rebuildRunning, 1u);
  EXPECT_EQ(bed().Progress(0), 25u);
  // With this driver the build alone already starts the following worker, at the step of a first
  // pair; no poll cycle is needed for it.
  EXPECT_EQ(bed().Locked([&] { return test::Slot(bed(), 0).opStep.load(); }), 2);
  EXPECT_EQ(bed().Requests(8), 0u);          // followed, not started again
  EXPECT_TRUE(bed().SyslogLines().empty());  // the build reports nothing
  bed().Poll();
  EXPECT_EQ(Lines("6 Rebuilding was started on Logical Drive#0"), 1u);

  // A quarter was done at the start, so 60 of the 80 seconds bring it exactly to its end.
  FinishAndPoll(kStepSeconds * 0.75);
  bed().Poll();
  EXPECT_EQ(Lines("6 Rebuilding completed successfully on Logical Drive#0"), 1u);
  // The log names the start of a rebuild that was taken over, but the activity log gets only its
  // completion, since the daemon did not start it.
  EXPECT_EQ(bed().ActivityCodes(), (std::vector<uint8_t>{ACTIVITY_REBUILD_COMPLETED}));
  EXPECT_EQ(bed().OperationEvents(9).size(), 1u);
  EXPECT_EQ(ld.state, kLogicalDriveOptimal);
  ASSERT_NE(bed().DriveAtPosition(1), nullptr);
  EXPECT_EQ(bed().DriveAtPosition(1)->state, kDriveOnline);
  EXPECT_EQ(bed().Requests(8), 0u);
}

TEST_F(MpOperationsTest, CheckTheDriverStartedIsTakenOverByThePoll) {
  Build("mp_default.json");
  bed().Poll();
  // Starts the check inside the simulator, past the facade, so no worker exists for it and no
  // request is counted.
  ASSERT_TRUE(bed().Ctl({"driver-operation", "0", "0", "check", "0", "2"}).first);
  bed().Poll();
  // A single cycle both takes the check over and reports its start, hence 2 here and not the 1
  // seen straight after a build.
  EXPECT_EQ(bed().Ld(0).checkRunning, 2u);
  EXPECT_EQ(Lines("6 Check Consistency was started on Logical Drive#0"), 1u);
  EXPECT_FALSE(test::WorkerEnded(bed(), 0));
  FinishAndPoll(kStepSeconds);
  EXPECT_EQ(Lines("6 Check Consistency completed successfully on Logical Drive#0"), 1u);
  EXPECT_EQ(bed().ActivityCodes(), (std::vector<uint8_t>{ACTIVITY_CHECK_COMPLETED}));
  EXPECT_EQ(bed().Requests(8), 0u);
}

// From a member failed while running, and from a mirror degraded at start
// (the build reports nothing; the first poll cycle starts the rebuild).
TEST_F(MpOperationsTest, DegradedMirrorHealsOntoTheHotSpare) {
  for (const char* scenario : {"mp_default.json", "mp_degraded_raid1_spare.json"}) {
    SCOPED_TRACE(scenario);
    auto fixture = test::OperationsFixtureFromFile(scenario);
    ASSERT_TRUE(fixture->started());
    DaemonFixture& bed = *fixture;
    ASSERT_EQ(bed.DetectAndBuildAs(DRIVER_KIND_MP), 0);
    // The default mirror starts whole and has to stay silent in its first cycle before position 2
    // is failed. The other scenario is degraded from the start and skips this part.
    const bool failLater = std::string(scenario) == "mp_default.json";
    if (failLater) {
      bed.Poll();
      EXPECT_TRUE(bed.SyslogLines().empty());
      ASSERT_TRUE(bed.Ctl({"drive-state", "0", "2", "2"}).first);
    }
    bed.Poll();
    // Only a change seen while running is reported as degraded, in the log and as an event. A
    // mirror found degraded by the build gives neither, yet its rebuild starts in the same cycle.
    EXPECT_EQ(bed.CountSyslogLines("4 Logical Drive#0 is degraded"), failLater ? 1u : 0u);
    size_t stateEvents = 0;
    for (const OperationEvent& e : bed.Events()) stateEvents += e.type() == EVENT_LOGICAL_DRIVE;
    EXPECT_EQ(stateEvents, failLater ? 1u : 0u);
    LogicalDriveRecord* ld = &bed.Ld(0);
    ASSERT_EQ(ld->rebuildRunning, 1u);
    EXPECT_EQ(ld->sourceDrives[0], 0);
    // The target is position 1, the hot spare, and not the failed member at position 2.
    EXPECT_EQ(ld->targetDrives[0], 1);
    EXPECT_EQ(bed.CountSyslogLines("6 Rebuilding Source drive Primary Master, Target drive Primary "
                                   "Slave"),
              1u);
    ASSERT_EQ(bed.OperationEvents(0).size(), 1u);
    EXPECT_EQ(bed.ActivityCodes(), (std::vector<uint8_t>{ACTIVITY_REBUILD_STARTED}));

    bed.clock().Advance(kStepSeconds / 2);
    bed.Poll();
    EXPECT_EQ(bed.Progress(0), 50u);
    EXPECT_NEAR(bed.Ld(0).secondsRemaining, int32_t(kStepSeconds / 2), 2);
    EXPECT_EQ(bed.CountSyslogLines("6 Rebuilding was started on Logical Drive#0"), 1u);

    bed.clock().Advance(kStepSeconds);
    ASSERT_TRUE(test::WaitWorkerEnded(bed, 0));
    bed.Poll();
    bed.Poll();
    // The record is looked up again after the polls instead of relying on the earlier pointer; the
    // drive's back pointer is compared with it below.
    ld = &bed.Ld(0);
    EXPECT_EQ(ld->rebuildRunning, 0u);
    EXPECT_EQ(ld->state, kLogicalDriveOptimal);
    EXPECT_EQ(bed.CountSyslogLines("6 Rebuilding completed successfully on Logical Drive#0"), 1u);
    EXPECT_EQ(bed.CountSyslogLines("6 Logical Drive #0 is optimal"), 1u);
    EXPECT_EQ(bed.ActivityCodes(),
              (std::vector<uint8_t>{ACTIVITY_REBUILD_STARTED, ACTIVITY_REBUILD_COMPLETED}));
    EXPECT_EQ(bed.OperationEvents(9).size(), 1u);
    ASSERT_NE(bed.DriveAtPosition(1), nullptr);
    EXPECT_EQ(bed.DriveAtPosition(1)->state, kDriveOnline);
    EXPECT_EQ(bed.DriveAtPosition(1)->logicalDrive, ld);
    // The failed member has changed places with the spare: it is now listed in the spare pool,
    // while position 1 belongs to the mirror.
    PhysicalDriveRecord* replaced = bed.DriveAtPosition(2);
    ASSERT_NE(replaced, nullptr);
    ASSERT_NE(replaced->logicalDrive, nullptr);
    EXPECT_EQ(replaced->logicalDrive->kind, SPARE_POOL_KIND);
    // Healed: no retry, no further start.
    for (const std::string& l : bed.SyslogLines())
      EXPECT_EQ(l.find("did not start"), std::string::npos) << l;
    EXPECT_EQ(bed.Requests(8), 1u);
  }
}

}  // namespace
}  // namespace orvik
