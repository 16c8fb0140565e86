// Rebuilds and consistency checks with the MP driver against the simulated
// controller: pair by pair with progress, a refused first step, a stop
// between two pairs, the take-over of what the driver runs, and the
// automatic rebuild of a degraded mirror onto the hot spare.
#include <gtest/gtest.h>

#include "tests/integration/mp133_operations.h"

namespace orvik {
namespace {

using test::DaemonFixture;

// One pair step of the shipped MP mirrors (80000000 sectors a pair) at the
// simulator's default speed.
constexpr double kStepSeconds = 80.0;

// Common base for the tests that need one daemon on one scenario. Build must run first in a test,
// because bed() dereferences fixture_, which stays null until then. The helpers that look at a
// worker look at slot 0 unless they take a slot.
class MpOperationsTest : public ::testing::Test {
 protected:
  // Detection and the first build run here, but no poll cycle does, so a test can still check what
  // the build alone leaves behind. A failed ASSERT returns from this helper only, not from the
  // calling test.
  void Build(const std::string& scenario) {
    fixture_ = test::OperationsFixtureFromFile(scenario);
    ASSERT_TRUE(fixture_->started());
    ASSERT_EQ(fixture_->DetectAndBuildAs(DRIVER_KIND_MP), 0);
  }
  // Tells only whether the refresh itself succeeded; both output flags are dropped. It takes no
  // lock, so the caller holds the database lock.
  bool Refresh(uint32_t number) {
    bool changed = false, refresh = false;
    return bed().facade().RefreshLogicalDriveState(bed().Ld(number), false, &changed, &refresh) ==
           0;
  }
  // Takes the database lock anew for every look at opStep, so the worker can get the lock between
  // two looks and move on.
  bool WaitStep(size_t slot, int32_t step) {
    return test::WaitFor(
        [&] { return bed().Locked([&] { return test::Slot(bed(), slot).opStep == step; }); });
  }
  // The step has ended in the simulator and the worker has gone.
  void FinishAndPoll(double seconds) {
    // The clock is moved first, since the step ends only in simulated time. The poll comes after
    // the worker has gone, so that it finds the final result and reports the end.
    bed().clock().Advance(seconds);
    ASSERT_TRUE(test::WaitWorkerEnded(bed(), 0));
    bed().Poll();
  }
  size_t Lines(const std::string& line) { return bed().CountSyslogLines(line); }
  bool InSparePool(uint32_t position) {
    PhysicalDriveRecord* d = bed().DriveAtPosition(position);
    return d && d->logicalDrive && d->logicalDrive->kind == SPARE_POOL_KIND;
  }

  DaemonFixture& bed() { return *fixture_; }
  std::unique_ptr<DaemonFixture> fixture_;
};

TEST_F(MpOperationsTest, Raid10RebuildRunsTwoPairsWithHalvesAndCompletesOnce) {
  Build("mp_raid10.json");
  bed().Poll();
  // One member of each mirror pair out of sync: two pairs, in place.
  ASSERT_TRUE(bed().Ctl({"drive-state", "0", "2", "14"}).first);
  ASSERT_TRUE(bed().Ctl({"drive-state", "0", "3", "14"}).first);
  bed().Poll();  // degraded: the automatic rebuild starts the first pair
  LogicalDriveRecord& ld = bed().Ld(0);
  ASSERT_EQ(ld.rebuildRunning, 1u);
  // Each drive that is out of sync is the target and its intact partner the source: 0 to 2 is the
  // first pair, 1 to 3 the second. Both pairs are listed at once, though only the first has been
  // sent to the driver.
  EXPECT_EQ(ld.sourceDrives[0], 0);
  EXPECT_EQ(ld.targetDrives[0], 2);
  EXPECT_EQ(ld.sourceDrives[1], 1);
  EXPECT_EQ(ld.targetDrives[1], 3);
  EXPECT_EQ(bed().Requests(8), 1u);

  // Progress covers the whole operation, not the pair: 40 of 2 x 80 seconds is 25 percent. The
  // time left is the other half of this pair plus the full second one, 40 + 80 = 120 seconds.
  bed().clock().Advance(kStepSeconds / 2);
  bed().Poll();
  EXPECT_EQ(bed().Progress(0), 25u);
  EXPECT_NEAR(ld.secondsRemaining, int32_t(kStepSeconds * 1.5), 2);
  EXPECT_EQ(Lines("6 Rebuilding was started on Logical Drive#0"), 1u);

  // The first pair ends; a refresh before the worker saw it finds no
  // activity, and the operation has not ended for it.
  bed().Locked([&] {
    // The lock is held around both the clock move and the refresh, so the worker cannot send the
    // second pair in between. The refresh must leave rebuildRunning at 2 rather than clear it,
    // since one pair is still to come.
    bed().clock().Advance(kStepSeconds / 2);
    EXPECT_TRUE(Refresh(0));
    EXPECT_EQ(ld.rebuildRunning, 2u);
  });
  // A worker on its first pair stands at step 2, as the take-over test below shows, so step 3
  // means that it has gone on to the second pair. This wait is in real time, for the worker's
  // thread; the simulated clock stands still.
  ASSERT_TRUE(WaitStep(0, 3));
  EXPECT_EQ(bed().Requests(8), 2u);
  int refreshes = bed().refreshes();
  bed().Poll();
  // One pair of two is done and nothing of the second: 80 of 160 seconds.
  EXPECT_EQ(bed().Progress(0), 50u);
  EXPECT_GT(bed().refreshes(), refreshes);  // a new pair asks for a refresh

  // A quarter of the second pair makes 100 of 160 seconds, 62.5 percent, which is cut to 62. Three
  // quarters of a pair, 60 seconds, are left.
  bed().clock().Advance(kStepSeconds / 4);
  bed().Poll();
  EXPECT_EQ(bed().Progress(0), 62u);
  EXPECT_NEAR(ld.secondsRemaining, int32_t(kStepSeconds * 0.75), 2);

  // Only 60 seconds of work remain, so a full step's time surely ends the pair. The poll inside
  // the helper reports the end, and the extra one after it would show a second report in the
  // counts below.
  FinishAndPoll(kStepSeconds);
  bed().Poll();
  EXPECT_EQ(ld.rebuildRunning, 0u);
  EXPECT_EQ(ld.state, kLogicalDriveOptimal);
  EXPECT_EQ(Lines("6 Rebuilding completed successfully on Logical Drive#0"), 1u);
  EXPECT_EQ(Lines("6 Rebuilding was started on Logical Drive#0"), 1u);
  EXPECT_EQ(bed().OperationEvents(9).size(), 1u);
  EXPECT_EQ(bed().ActivityCodes(),
            (std::vector<uint8_t>{ACTIVITY_REBUILD_STARTED, ACTIVITY_REBUILD_COMPLETED}));
  EXPECT_EQ(ld.lastResult, (std::array<uint32_t, 3>{1, 0, 0}));
}

TEST(MpConsistencyCheck, MismatchesAreReportedCorrectedOrNot) {
  // Both cases plant the same 3 mismatches and differ only in the setting, which decides the
  // wording of the log line and the activity code but not the counts.
  struct Case {
    int32_t correctMismatches;
    const char* line;
    uint8_t code;
  } cases[] = {
      {0,
       "6 Check Consistency completed with 0 errors and 3 mismatches (Un Corrected) on Logical "
       "Drive#0",
       ACTIVITY_CHECK_COMPLETED_UNCORRECTED},
      {1,
       "6 Check Consistency completed with 0 errors and 3 mismatches (Corrected) on Logical "
       "Drive#0",
       ACTIVITY_CHECK_COMPLETED_CORRECTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.correctMismatches);
    // A new fixture for each case starts with an empty log and no events, so the exact counts
    // below hold for the second case too.
    auto fixture = test::OperationsFixtureFromFile("mp_default.json");
    ASSERT_TRUE(fixture->started());
    DaemonFixture& bed = *fixture;
    ASSERT_EQ(bed.DetectAndBuildAs(DRIVER_KIND_MP), 0);
    bed.ChangeSettings([&](OptionsRecord& o) { o.correctMismatches = c.correctMismatches; });
    bed.Poll();
    ASSERT_TRUE(bed.Ctl({"mismatches", "0", "0", "3"}).first);
    ASSERT_EQ(bed.Locked([&] { return bed.facade().StartConsistencyCheck(bed.Ld(0)); }), 0);
    ASSERT_EQ(bed.OperationEvents(1).size(), 1u);
    // 0.3705 of 80 seconds is 29.64 seconds or 37.05 percent. The small excess over 37 keeps a
    // value that is cut to whole percent from coming out as 36.
    bed.clock().Advance(kStepSeconds * 0.3705);
    bed.Poll();
    EXPECT_EQ(bed.Progress(0), 37u);
    bed.clock().Advance(kStepSeconds);
    ASSERT_TRUE(test::WaitWorkerEnded(bed, 0));
    bed.Poll();
    EXPECT_EQ(bed.CountSyslogLines(c.line), 1u);
    std::vector<ActivityRecord> records = bed.ActivityRecords();
    // Fatal on purpose, as the next lines index both records.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].code, ACTIVITY_CHECK_STARTED);
    EXPECT_EQ(records[1].code, c.code);
    EXPECT_EQ(records[1].value1, 3);  // mismatches
    EXPECT_EQ(records[1].value2, 0);  // errors
    std::vector<OperationEvent> done = bed.OperationEvents(10);
    ASSERT_EQ(done.size(), 1u);
    // The event carries the mismatch count as a 16-bit value from byte 7 of its body.
    EXPECT_EQ(LoadU16(&done[0].body[7]), 3);
    // The last of the three numbers is the mismatch count; the completed rebuild above leaves 0
    // there.
    EXPECT_EQ(bed.Ld(0).lastResult, (std::array<uint32_t, 3>{1, 0, 3}));
  }
}

TEST_F(MpOperationsTest, RefusedFirstStepStartsNothing) {
  Build("mp_default.json");
  bed().Poll();
  // Makes one request with code 8 fail, the code the pair steps are counted under. The failure is
  // used up by the first start, so the later one gets through.
  ASSERT_TRUE(bed().Ctl({"fail-requests", "8", "1"}).first);
  EXPECT_EQ(bed().Locked([&] { return bed().facade().StartConsistencyCheck(bed().Ld(0)); }), -1);
  // A refused start has to leave the record as it was: no worker, no running mark and no pair
  // noted, or the next start would be turned down.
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
  // Compares the beginning of the line only, because the driver's reason follows the colon. rfind
  // with position 0 can match nowhere but at the start.
  for (const std::string& l : bed().SyslogLines())
    said += l.rfind("4 Check Consistency did not start on Logical Drive#0: ", 0) == 0;
  EXPECT_EQ(said, 1u);
  EXPECT_EQ(bed().Locked([&] { return bed().facade().StartConsistencyCheck(bed().Ld(0)); }), 0);
  EXPECT_EQ(bed().CountSyslogLines("6 Check Consistency Source drive Primary Master, Target drive "
                                   "Secondary Master"),
            1u);
  // A second start while the worker runs is refused.
  bed().Ld(0).checkRunning = 0;
  EXPECT_EQ(bed().Locked([&] { return bed().facade().StartConsistencyCheck(bed().Ld(0)); }), -1);
  bed().Ld(0).checkRunning = 1;
  // The request that was made to fail counts as well as the accepted one; the start refused
  // because of the worker sends none.
  EXPECT_EQ(bed().Requests(8), 2u);
}

TEST_F(MpOperationsTest, CheckStoppedBetweenPairsSendsNoFurtherStep) {
  Build("mp_raid10.json");
  bed().Poll();
  ASSERT_EQ(bed().Locked([&] { return bed().facade().StartConsistencyCheck(bed().Ld(0)); }), 0);
  bed().Poll();
  EXPECT_EQ(Lines("6 Check Consistency was started on Logical Drive#0"), 1u);
  bed().Locked([&] {
    // The first pair ends while the worker waits for the lock.
    bed().clock().Advance(kStepSeconds);
    EXPECT_EQ(bed().facade().StopConsistencyCheck(bed().Ld(0)), 0);
  });
  // Checked without waiting: the worker must be gone by the time the stop returns.
  EXPECT_TRUE(test::WorkerEnded(bed(), 0));
  EXPECT_EQ(bed().Requests(8), 2u);  // the first pair and the stop
  EXPECT_EQ(Lines("6 Check Consistency stopped on Logical Drive#0"), 1u);
  EXPECT_EQ(bed().ActivityCodes(),
            (std::vector<uint8_t>{ACTIVITY_CHECK_STARTED, ACTIVITY_CHECK_STOPPED}));
  EXPECT_EQ(bed().OperationEvents(4).size(), 1u);
  // Two more cycles give a late completion the chance to show up; the stop must remain the only
  // end reported.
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
