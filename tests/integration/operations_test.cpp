// Rebuilds and consistency checks against the simulated controller: the
// workers, their start and stop, what the poll cycle reports, and the
// take-over of an operation the driver runs without a worker of ours (the
// cases both generations share are in operation_cases_test.cpp).
#include <gtest/gtest.h>

#include "tests/integration/testing/mp133_operations.h"

namespace orvik {
namespace {

// One pair step of the shipped mirrors: one drive's share of the span, in
// sectors, at the simulator's default speed of 1000000 sectors a second.
constexpr double kStepSeconds = 159997952.0 / 1e6;

TEST(ConsistencyCheck, StopWithAndWithoutAWorker) {
  auto bed = test::OperationsFixtureFromFile("default.json");
  ASSERT_TRUE(bed->started());
  ASSERT_EQ(bed->DetectAndBuildAs(DRIVER_KIND_MP133), 0);
  bed->Poll();
  EXPECT_EQ(
      bed->Locked([&] { return bed->facade().StopConsistencyCheck(bed->Ld(0)).result.code(); }),
      -1);

  ASSERT_EQ(bed->Locked([&] { return bed->facade().StartConsistencyCheck(bed->Ld(0)); }),
            StartResult::kStarted);
  // A second start while the first runs is refused.
  EXPECT_EQ(bed->Locked([&] { return bed->facade().StartConsistencyCheck(bed->Ld(0)); }),
            StartResult::kRefused);
  bed->clock().Advance(10);
  ASSERT_EQ(
      bed->Locked([&] { return bed->facade().StopConsistencyCheck(bed->Ld(0)).result.code(); }), 0);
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
  ASSERT_EQ(bed->Locked([&] { return bed->facade().StopRebuild(bed->Ld(0)).result.code(); }), 0);
  EXPECT_EQ(bed->RunningSteps(), 0u);
  EXPECT_EQ(bed->Requests(11), 1u);
  EXPECT_EQ(bed->Ld(0).rebuildRunning, 0u);
  EXPECT_EQ(bed->CountSyslogLines("6 Rebuilding stopped on Logical Drive#0"), 1u);
  std::vector<OperationEvent> stopped = bed->OperationEvents(3);
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].b(2), kNoDrive);
  EXPECT_EQ(bed->ActivityCodes(), (std::vector<uint8_t>{ACTIVITY_REBUILD_STOPPED}));
  // Nothing runs any more.
  EXPECT_EQ(bed->Locked([&] { return bed->facade().StopRebuild(bed->Ld(0)).result.code(); }), -1);
}

TEST(StopRebuild, AWorkerSendsTheStopStep) {
  auto bed = test::OperationsFixtureFromFile("rebuild_running.json");
  ASSERT_TRUE(bed->started());
  ASSERT_EQ(bed->DetectAndBuildAs(DRIVER_KIND_MP133), 0);
  bed->Poll();  // taken over
  ASSERT_FALSE(test::WorkerEnded(*bed, 0));
  ASSERT_EQ(bed->Locked([&] { return bed->facade().StopRebuild(bed->Ld(0)).result.code(); }), 0);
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
  ASSERT_EQ(bed->Locked([&] { return bed->facade().StartRebuild(bed->Ld(0), 0); }),
            StartResult::kStarted);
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
  EXPECT_EQ(bed->facade().CloseDriver().code(), 0);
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
    EXPECT_EQ(bed->facade().StartConsistencyCheck(pool), StartResult::kSparePool);
    EXPECT_EQ(bed->facade().StartRebuild(pool, 0), StartResult::kSparePool);
    EXPECT_TRUE(bed->facade().StopConsistencyCheck(pool).sparePool);
    EXPECT_TRUE(bed->facade().StopRebuild(pool).sparePool);
    // A RAID 0 has no mirror pairs.
    EXPECT_EQ(bed->facade().StartConsistencyCheck(bed->Ld(0)), StartResult::kNoPairsFormed);
    EXPECT_EQ(bed->facade().StartRebuild(bed->Ld(0), 0), StartResult::kNoPairsFormed);
    // Nothing degraded for the ready drive to be rebuilt from.
    EXPECT_EQ(bed->facade().StartDriveRebuild(*bed->DriveAtPosition(3)),
              StartResult::kNoPairOrSource);
  });
  EXPECT_EQ(bed->Requests(11), 0u);
  EXPECT_FALSE(bed->flags().configChanged);
}

}  // namespace
}  // namespace orvik
