// Rebuilds and consistency checks against the simulated controller: the
// workers, their start and stop, what the poll cycle reports, and the
// take-over of an operation the driver runs without a worker of ours.
#include <gtest/gtest.h>

#include "tests/integration/mp133_operations.h"

namespace orvik {
namespace {

// One pair step of the shipped mirrors: one drive's share of the span, in
// sectors, at the simulator's default speed of 1000000 sectors a second.
constexpr double kStepSeconds = 159997952.0 / 1e6;

bool Refresh(test::DaemonFixture& bed, uint32_t number, bool* refresh = nullptr) {
  bool changed = false, r = false;
  int result = bed.facade().RefreshLogicalDriveState(bed.Ld(number), false, &changed, &r);
  if (refresh) *refresh = r;
  return result == 0;
}

TEST(Raid10Rebuild, TwoPairsShowHalvesRefreshAndCompleteOnce) {
  auto bed = test::OperationsFixtureFromFile("raid10.json");
  ASSERT_TRUE(bed->started());
  ASSERT_EQ(bed->DetectAndBuildAs(DRIVER_KIND_MP133), 0);
  bed->Poll();
  // One member of each span needs rebuilding: two pairs.
  ASSERT_TRUE(bed->Ctl({"drive-state", "0", "1", "14"}).first);
  ASSERT_TRUE(bed->Ctl({"drive-state", "0", "3", "14"}).first);
  bed->Poll();  // the automatic rebuild starts the first pair
  LogicalDriveRecord& ld = bed->Ld(0);
  ASSERT_EQ(ld.rebuildRunning, 1u);
  EXPECT_EQ(ld.sourceDrives[0], 0);  // serial ATA addresses: position 1 is 4, 3 is 6
  EXPECT_EQ(ld.targetDrives[0], 4);
  EXPECT_EQ(ld.sourceDrives[1], 2);
  EXPECT_EQ(ld.targetDrives[1], 6);
  EXPECT_EQ(bed->Requests(11), 1u);

  bed->clock().Advance(kStepSeconds / 2 + 0.01);
  bed->Poll();
  EXPECT_EQ(bed->Progress(0), 25u);
  // Half of this pair and all of the next one are left (the driver's time
  // value counts whole seconds).
  EXPECT_NEAR(ld.secondsRemaining, int32_t(kStepSeconds * 1.5), 4);
  EXPECT_EQ(bed->CountSyslogLines("6 Rebuilding was started on Logical Drive#0"), 1u);

  // The first pair ends; a refresh before the worker has seen it finds no
  // activity, and the operation has not ended for it.
  bed->Locked([&] {
    bed->clock().Advance(kStepSeconds);
    EXPECT_TRUE(Refresh(*bed, 0));
    EXPECT_EQ(ld.rebuildRunning, 2u);
  });
  ASSERT_TRUE(
      test::WaitFor([&] { return bed->Locked([&] { return test::Slot(*bed, 0).opStep == 3; }); }));
  EXPECT_EQ(bed->Requests(11), 2u);

  // A drive leaves as well: the drive poll and the logical-drive poll both
  // ask for a refresh in this cycle.
  ASSERT_TRUE(bed->Ctl({"remove-drive", "0", "1"}).first);
  int refreshes = bed->refreshes();
  bed->Poll();
  EXPECT_EQ(bed->refreshes() - refreshes, 2);
  EXPECT_EQ(bed->Progress(0), 50u);

  bed->clock().Advance(kStepSeconds / 4 + 0.01);
  refreshes = bed->refreshes();
  bed->Poll();
  EXPECT_EQ(bed->Progress(0), 62u);
  EXPECT_NEAR(ld.secondsRemaining, int32_t(kStepSeconds * 0.75), 4);
  EXPECT_EQ(bed->refreshes(), refreshes);  // asked for once per pair

  bed->clock().Advance(kStepSeconds);
  ASSERT_TRUE(test::WaitWorkerEnded(*bed, 0));
  bed->Poll();
  bed->Poll();
  EXPECT_EQ(ld.rebuildRunning, 0u);
  EXPECT_EQ(bed->CountSyslogLines("6 Rebuilding completed successfully on Logical Drive#0"), 1u);
  EXPECT_EQ(bed->CountSyslogLines("6 Rebuilding was started on Logical Drive#0"), 1u);
  EXPECT_EQ(bed->OperationEvents(9).size(), 1u);
  EXPECT_EQ(bed->ActivityCodes(),
            (std::vector<uint8_t>{ACTIVITY_REBUILD_STARTED, ACTIVITY_REBUILD_COMPLETED}));
  EXPECT_EQ(ld.lastResult, (std::array<uint32_t, 3>{1, 0, 0}));
  EXPECT_EQ(bed->DriveAtPosition(3)->state, kDriveOnline);
}

TEST(ConsistencyCheck, MismatchesAreReportedCorrectedOrNot) {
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
    auto bed = test::OperationsFixtureFromFile("default.json");
    ASSERT_TRUE(bed->started());
    ASSERT_EQ(bed->DetectAndBuildAs(DRIVER_KIND_MP133), 0);
    bed->ChangeSettings([&](OptionsRecord& o) { o.correctMismatches = c.correctMismatches; });
    bed->Poll();
    ASSERT_TRUE(bed->Ctl({"mismatches", "0", "0", "3"}).first);
    ASSERT_EQ(bed->Locked([&] { return bed->facade().StartConsistencyCheck(bed->Ld(0)); }), 0);
    EXPECT_EQ(
        bed->CountSyslogLines("6 Check Consistency Source drive PORT # 0, Target drive PORT # 2"),
        1u);
    ASSERT_EQ(bed->OperationEvents(1).size(), 1u);
    EXPECT_EQ(bed->OperationEvents(1)[0].b(2), 0);  // the logical drive
    bed->clock().Advance(kStepSeconds * 0.3705);
    bed->Poll();
    EXPECT_EQ(bed->Progress(0), 37u);
    EXPECT_EQ(bed->CountSyslogLines("6 Check Consistency was started on Logical Drive#0"), 1u);

    bed->clock().Advance(kStepSeconds);
    ASSERT_TRUE(test::WaitWorkerEnded(*bed, 0));
    bed->Poll();
    EXPECT_EQ(bed->CountSyslogLines(c.line), 1u);
    std::vector<ActivityRecord> records = bed->ActivityRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].code, ACTIVITY_CHECK_STARTED);
    EXPECT_EQ(records[1].code, c.code);
    EXPECT_EQ(records[1].value1, 3);  // mismatches
    EXPECT_EQ(records[1].value2, 0);  // errors
    std::vector<OperationEvent> done = bed->OperationEvents(10);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].b(2), 0);
    EXPECT_EQ(LoadU16(&done[0].body[7]), 3);
    EXPECT_EQ(bed->Ld(0).lastResult, (std::array<uint32_t, 3>{1, 0, 3}));
    EXPECT_EQ(bed->Ld(0).checkRunning, 0u);
  }
}

TEST(ConsistencyCheck, StopWithAndWithoutAWorker) {
  auto bed = test::OperationsFixtureFromFile("default.json");
  ASSERT_TRUE(bed->started());
  ASSERT_EQ(bed->DetectAndBuildAs(DRIVER_KIND_MP133), 0);
  bed->Poll();
  EXPECT_EQ(bed->Locked([&] { return bed->facade().StopConsistencyCheck(bed->Ld(0)); }), -1);

  ASSERT_EQ(bed->Locked([&] { return bed->facade().StartConsistencyCheck(bed->Ld(0)); }), 0);
  // A second start while the first runs is refused.
  EXPECT_EQ(bed->Locked([&] { return bed->facade().StartConsistencyCheck(bed->Ld(0)); }), -1);
  bed->clock().Advance(10);
  ASSERT_EQ(bed->Locked([&] { return bed->facade().StopConsistencyCheck(bed->Ld(0)); }), 0);
  EXPECT_TRUE(test::WorkerEnded(*bed, 0));
  EXPECT_EQ(bed->RunningSteps(), 0u);
  EXPECT_EQ(bed->Requests(11), 2u);  // the start step and the worker's stop step
  EXPECT_EQ(bed->Ld(0).checkRunning, 0u);
  EXPECT_EQ(bed->CountSyslogLines("6 Check Consistency stopped on Logical Drive#0"), 1u);
  std::vector<OperationEvent> stopped = bed->OperationEvents(4);
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].b(2), 0);
  EXPECT_EQ(stopped[0].b(3), 0);
  EXPECT_EQ(stopped[0].b(4), 4);
  EXPECT_EQ(bed->Ld(0).sourceDrives[0], kNoDrive);
  bed->Poll();
  // Reported once, as stopped, not as aborted by the next poll.
  for (const std::string& line : bed->SyslogLines())
    EXPECT_EQ(line.find("aborted"), std::string::npos);
  EXPECT_EQ(bed->ActivityCodes(),
            (std::vector<uint8_t>{ACTIVITY_CHECK_STARTED, ACTIVITY_CHECK_STOPPED}));
}

TEST(TakeOver, RebuildRunningWithoutAWorkerIsFollowedAndReportedOnce) {
  auto bed = test::OperationsFixtureFromFile("rebuild_running.json");
  ASSERT_TRUE(bed->started());
  ASSERT_EQ(bed->DetectAndBuildAs(DRIVER_KIND_MP133), 0);
  bed->Poll();  // sees the rebuild and starts a worker that follows it
  EXPECT_EQ(bed->Locked([&] { return test::Slot(*bed, 0).opStep.load(); }), 2);
  EXPECT_EQ(bed->Requests(11), 0u);
  EXPECT_EQ(bed->CountSyslogLines("6 Rebuilding Source drive PORT # 0, Target drive PORT # 1"), 1u);
  EXPECT_EQ(bed->Ld(0).operationOrigin, 1u);
  EXPECT_GE(bed->Progress(0), 25u);

  bed->clock().Advance(kStepSeconds);
  ASSERT_TRUE(test::WaitWorkerEnded(*bed, 0));
  bed->Poll();
  bed->Poll();
  EXPECT_EQ(bed->Requests(11), 0u);
  EXPECT_EQ(bed->CountSyslogLines("6 Rebuilding completed successfully on Logical Drive#0"), 1u);
  EXPECT_EQ(bed->OperationEvents(9).size(), 1u);
  EXPECT_EQ(bed->ActivityCodes(), (std::vector<uint8_t>{ACTIVITY_REBUILD_COMPLETED}));
  EXPECT_EQ(bed->Ld(0).state, kLogicalDriveOptimal);
  EXPECT_EQ(bed->DriveAtPosition(2)->state, kDriveOnline);
}

TEST(TakeOver, CheckRunningAtBuildIsFollowed) {
  std::string json = test::ReadFile(test::SourcePath("sim/scenarios/default.json"));
  json.replace(json.find("\"eventLog\""), 0,
               R"("operations": [{"type": "check", "source": 0, "target": 1, "logicalDrive": 0,
                                 "blocksDone": 1000}],
               )");
  auto bed = test::OperationsFixtureFromJson(json);
  ASSERT_TRUE(bed->started());
  ASSERT_EQ(bed->DetectAndBuildAs(DRIVER_KIND_MP133), 0);
  EXPECT_EQ(bed->Ld(0).checkRunning, 1u);
  EXPECT_EQ(bed->Locked([&] { return test::Slot(*bed, 0).opStep.load(); }), 2);
  bed->Poll();
  bed->clock().Advance(kStepSeconds);
  ASSERT_TRUE(test::WaitWorkerEnded(*bed, 0));
  bed->Poll();
  bed->Poll();
  EXPECT_EQ(bed->Requests(11), 0u);
  EXPECT_EQ(bed->CountSyslogLines("6 Check Consistency completed successfully on Logical Drive#0"),
            1u);
  EXPECT_EQ(bed->ActivityCodes(), (std::vector<uint8_t>{ACTIVITY_CHECK_COMPLETED}));
}

TEST(StopRebuild, WithoutAWorkerTheStopStepFindsItsLogicalDrive) {
  auto bed = test::OperationsFixtureFromFile("rebuild_running.json");
  ASSERT_TRUE(bed->started());
  ASSERT_EQ(bed->DetectAndBuildAs(DRIVER_KIND_MP133), 0);  // members are not known yet: no worker
  ASSERT_TRUE(test::WorkerEnded(*bed, 0));
  ASSERT_EQ(bed->Locked([&] { return bed->facade().StopRebuild(bed->Ld(0)); }), 0);
  EXPECT_EQ(bed->RunningSteps(), 0u);
  EXPECT_EQ(bed->Requests(11), 1u);
  EXPECT_EQ(bed->Ld(0).rebuildRunning, 0u);
  EXPECT_EQ(bed->CountSyslogLines("6 Rebuilding stopped on Logical Drive#0"), 1u);
  std::vector<OperationEvent> stopped = bed->OperationEvents(3);
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].b(2), kNoDrive);
  EXPECT_EQ(bed->ActivityCodes(), (std::vector<uint8_t>{ACTIVITY_REBUILD_STOPPED}));
  // Nothing runs any more.
  EXPECT_EQ(bed->Locked([&] { return bed->facade().StopRebuild(bed->Ld(0)); }), -1);
}

TEST(StopRebuild, AWorkerSendsTheStopStep) {
  auto bed = test::OperationsFixtureFromFile("rebuild_running.json");
  ASSERT_TRUE(bed->started());
  ASSERT_EQ(bed->DetectAndBuildAs(DRIVER_KIND_MP133), 0);
  bed->Poll();  // taken over
  ASSERT_FALSE(test::WorkerEnded(*bed, 0));
  ASSERT_EQ(bed->Locked([&] { return bed->facade().StopRebuild(bed->Ld(0)); }), 0);
  EXPECT_TRUE(test::WorkerEnded(*bed, 0));
  EXPECT_EQ(bed->RunningSteps(), 0u);
  EXPECT_EQ(bed->Requests(11), 1u);
  EXPECT_EQ(bed->Ld(0).operationOrigin, 0u);
  bed->Poll();
  EXPECT_EQ(bed->ActivityCodes(), (std::vector<uint8_t>{ACTIVITY_REBUILD_STOPPED}));
  // The driver keeps the half-copied target rebuilding, and so does the
  // database: the next rebuild goes on onto it, not onto another spare.
  ASSERT_NE(bed->DriveAtPosition(2), nullptr);
  EXPECT_EQ(bed->DriveAtPosition(2)->state, 14u);
  ASSERT_EQ(bed->Locked([&] { return bed->facade().StartRebuild(bed->Ld(0), 0); }), 0);
  EXPECT_EQ(bed->Ld(0).sourceDrives[0], 0u);
  EXPECT_EQ(bed->Ld(0).targetDrives[0], 2u);
}

TEST(CloseDriver, EndsWorkersAndLeavesTheRebuildRunning) {
  auto bed = test::OperationsFixtureFromFile("default.json");
  ASSERT_TRUE(bed->started());
  ASSERT_EQ(bed->DetectAndBuildAs(DRIVER_KIND_MP133), 0);
  bed->Poll();
  ASSERT_TRUE(bed->Ctl({"drive-state", "0", "1", "2"}).first);
  bed->Poll();
  ASSERT_FALSE(test::WorkerEnded(*bed, 0));
  EXPECT_EQ(bed->facade().CloseDriver(), 0);
  EXPECT_TRUE(test::WorkerEnded(*bed, 0));
  EXPECT_EQ(bed->RunningSteps(), 1u);
  EXPECT_EQ(bed->Requests(11), 1u);
}

TEST(StartResults, SparePoolUnpairableAndSourceless) {
  auto bed = test::OperationsFixtureFromFile("raid0.json");
  ASSERT_TRUE(bed->started());
  ASSERT_EQ(bed->DetectAndBuildAs(DRIVER_KIND_MP133), 0);
  // Loading the settings passed the SMART switch to the driver: a change of
  // the start-up, not of the starts below.
  bed->flags().configChanged = false;
  LogicalDriveRecord pool;
  pool.kind = SPARE_POOL_KIND;
  pool.number = kSparePoolNumber;
  bed->Locked([&] {
    EXPECT_EQ(bed->facade().StartConsistencyCheck(pool), -2);
    EXPECT_EQ(bed->facade().StartRebuild(pool, 0), -2);
    EXPECT_EQ(bed->facade().StopConsistencyCheck(pool), -2);
    EXPECT_EQ(bed->facade().StopRebuild(pool), -2);
    // A RAID 0 has no mirror pairs.
    EXPECT_EQ(bed->facade().StartConsistencyCheck(bed->Ld(0)), -3);
    EXPECT_EQ(bed->facade().StartRebuild(bed->Ld(0), 0), -3);
    // Nothing degraded for the ready drive to be rebuilt from.
    EXPECT_EQ(bed->facade().StartDriveRebuild(*bed->DriveAtPosition(3)), -99);
  });
  EXPECT_EQ(bed->Requests(11), 0u);
  EXPECT_FALSE(bed->flags().configChanged);
}

}  // namespace
}  // namespace orvik
