// The cases of rebuilds and consistency checks that run alike with the MP
// and the MP133 driver, against the simulated controller of each: a RAID 10
// rebuilt pair by pair, and the mismatches a check reports.
#include <gtest/gtest.h>

#include "tests/integration/testing/mp133_operations.h"

namespace orvik {
namespace {

// What differs between the two generations' runs of one case: the shipped
// scenarios, the length of one pair step at the simulator's default speed,
// and what each driver and its drive codes look like.
struct Generation {
  const char* name;
  int kind;
  const char* raid10;
  const char* mirror;
  double stepSeconds;
  uint32_t activityCommand;  // the command that starts and stops a step
  // The RAID 10 drives put out of sync, and the pairs that rebuild them.
  const char* outOfSync[2];
  uint8_t pairs[4];  // source, target of the first pair, then of the second
  // The rest of the first pair after its first half, and how close the
  // time left comes (the MP133 driver's time value counts whole seconds).
  double nudge;
  double firstPairRest;
  int secondsTolerance;
  // The check's start line, where the generation logs one.
  const char* checkStartLine;
};

const Generation kMp{"Mp",
                     DRIVER_KIND_MP,
                     "mp_raid10.json",
                     "mp_default.json",
                     80.0,
                     8,
                     {"2", "3"},
                     {0, 2, 1, 3},
                     0.0,
                     40.0,
                     2,
                     nullptr};
const Generation kMp133{"Mp133",
                        DRIVER_KIND_MP133,
                        "raid10.json",
                        "default.json",
                        159997952.0 / 1e6,
                        11,
                        {"1", "3"},
                        {0, 4, 2, 6},  // serial ATA addresses: position 1 is 4, 3 is 6
                        0.01,
                        159997952.0 / 1e6,
                        4,
                        "6 Check Consistency Source drive PORT # 0, Target drive PORT # 2"};

void PrintTo(const Generation& g, std::ostream* out) { *out << g.name; }

class OperationCases : public ::testing::TestWithParam<Generation> {
 protected:
  std::unique_ptr<test::DaemonFixture> Build(const char* scenario) {
    auto bed = test::OperationsFixtureFromFile(scenario);
    EXPECT_TRUE(bed->started());
    if (bed->started()) {
      EXPECT_EQ(bed->DetectAndBuildAs(GetParam().kind), 0);
    }
    return bed;
  }
};

TEST_P(OperationCases, Raid10RebuildRunsTwoPairsWithHalvesAndCompletesOnce) {
  const Generation& g = GetParam();
  const double step = g.stepSeconds;
  auto bed = Build(g.raid10);
  ASSERT_FALSE(HasFailure());
  bed->Poll();
  // One member of each mirror pair out of sync: two pairs.
  ASSERT_TRUE(bed->Ctl({"drive-state", "0", g.outOfSync[0], "14"}).first);
  ASSERT_TRUE(bed->Ctl({"drive-state", "0", g.outOfSync[1], "14"}).first);
  bed->Poll();  // degraded: the automatic rebuild starts the first pair
  LogicalDriveRecord& ld = bed->Ld(0);
  ASSERT_EQ(ld.rebuildRunning, 1u);
  EXPECT_EQ(ld.sourceDrives[0], g.pairs[0]);
  EXPECT_EQ(ld.targetDrives[0], g.pairs[1]);
  EXPECT_EQ(ld.sourceDrives[1], g.pairs[2]);
  EXPECT_EQ(ld.targetDrives[1], g.pairs[3]);
  EXPECT_EQ(bed->Requests(g.activityCommand), 1u);

  bed->clock().Advance(step / 2 + g.nudge);
  bed->Poll();
  EXPECT_EQ(bed->Progress(0), 25u);
  // Half of this pair and all of the next one are left.
  EXPECT_NEAR(ld.secondsRemaining, int32_t(step * 1.5), g.secondsTolerance);
  EXPECT_EQ(bed->CountSyslogLines("6 Rebuilding was started on Logical Drive#0"), 1u);

  // The first pair ends; a refresh before the worker has seen it finds no
  // activity, and the operation has not ended for it.
  bed->Locked([&] {
    bed->clock().Advance(g.firstPairRest);
    EXPECT_EQ(bed->facade().RefreshLogicalDriveState(ld, false).status, 0);
    EXPECT_EQ(ld.rebuildRunning, 2u);
  });
  ASSERT_TRUE(
      test::WaitFor([&] { return bed->Locked([&] { return test::Slot(*bed, 0).opStep == 3; }); }));
  EXPECT_EQ(bed->Requests(g.activityCommand), 2u);

  int refreshes = bed->refreshes();
  if (g.kind == DRIVER_KIND_MP133) {
    // A drive leaves as well: the drive poll and the logical-drive poll
    // both ask for a refresh in this cycle.
    ASSERT_TRUE(bed->Ctl({"remove-drive", "0", "1"}).first);
    bed->Poll();
    EXPECT_EQ(bed->refreshes() - refreshes, 2);
  } else {
    bed->Poll();
    EXPECT_GT(bed->refreshes(), refreshes);  // a new pair asks for a refresh
  }
  EXPECT_EQ(bed->Progress(0), 50u);

  bed->clock().Advance(step / 4 + g.nudge);
  refreshes = bed->refreshes();
  bed->Poll();
  EXPECT_EQ(bed->Progress(0), 62u);
  EXPECT_NEAR(ld.secondsRemaining, int32_t(step * 0.75), g.secondsTolerance);
  if (g.kind == DRIVER_KIND_MP133) {
    EXPECT_EQ(bed->refreshes(), refreshes);  // once per pair
  }

  bed->clock().Advance(step);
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
  if (g.kind == DRIVER_KIND_MP133) {
    EXPECT_EQ(bed->DriveAtPosition(3)->state, kDriveOnline);
  } else {
    EXPECT_EQ(ld.state, kLogicalDriveOptimal);
  }
}

TEST_P(OperationCases, MismatchesAreReportedCorrectedOrNot) {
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
  const Generation& g = GetParam();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.correctMismatches);
    auto bed = Build(g.mirror);
    ASSERT_FALSE(HasFailure());
    bed->ChangeSettings([&](OptionsRecord& o) { o.correctMismatches = c.correctMismatches; });
    bed->Poll();
    ASSERT_TRUE(bed->Ctl({"mismatches", "0", "0", "3"}).first);
    ASSERT_EQ(bed->Locked([&] { return bed->facade().StartConsistencyCheck(bed->Ld(0)); }),
              StartResult::kStarted);
    if (g.checkStartLine) {
      EXPECT_EQ(bed->CountSyslogLines(g.checkStartLine), 1u);
    }
    ASSERT_EQ(bed->OperationEvents(1).size(), 1u);
    EXPECT_EQ(bed->OperationEvents(1)[0].b(2), 0);  // the logical drive
    bed->clock().Advance(g.stepSeconds * 0.3705);
    bed->Poll();
    EXPECT_EQ(bed->Progress(0), 37u);
    EXPECT_EQ(bed->CountSyslogLines("6 Check Consistency was started on Logical Drive#0"), 1u);

    bed->clock().Advance(g.stepSeconds);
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

INSTANTIATE_TEST_SUITE_P(Generations, OperationCases, ::testing::Values(kMp, kMp133),
                         [](const ::testing::TestParamInfo<Generation>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace orvik
