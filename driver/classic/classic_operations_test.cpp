// Rebuilds and consistency checks the classic driver runs, followed through
// its status answer: starts, progress, remaining time, ends and stops.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "driver/classic/classic_mount_points.h"
#include "driver/classic/testing/classic_bed.h"

namespace orvik::test {
namespace {

// 20000000 KiB at the simulator's default speed: 40 s for the whole mirror.
constexpr double kTenPerCent = 4.0;

TEST(ClassicOperations, RebuildOntoTheHotSpareWithProgressAndRemainingTime) {
  ClassicBed bed;
  ASSERT_TRUE(bed.Start("classic_degraded_raid1_spare.json"));
  ASSERT_EQ(bed.DetectAndBuild(), 0);
  LogicalDriveRecord* ld = bed.Ld(0);
  ASSERT_EQ(ld->state, kLogicalDriveDegraded);
  PhysicalDriveRecord* spare = bed.At(1);
  PhysicalDriveRecord* failed = bed.At(2);

  ASSERT_EQ(bed.facade_->StartRebuild(*ld, 1), StartResult::kStarted);
  EXPECT_EQ(ld->rebuildRunning, 1u);
  EXPECT_EQ(ld->startedHere, 1u);
  // The refresh after the start: the spare took the failed member's slot.
  EXPECT_EQ(spare->logicalDrive, ld);
  EXPECT_EQ(spare->memberIndex, 1u);
  EXPECT_EQ(spare->state, kDriveRebuilding);
  EXPECT_EQ(spare->partner, bed.At(0));
  EXPECT_EQ(failed->logicalDrive, bed.db_.FindSparePool());
  EXPECT_EQ(failed->partner, nullptr);
  EXPECT_EQ(bed.db_.FindSparePool()->members.size(), 2u);

  bed.Poll();
  EXPECT_TRUE(bed.Logged("(INFO) : Rebuilding was started on Logical Drive#0")) << bed.LogText();
  EXPECT_EQ(ld->secondsRemaining, -1);
  bed.clock_.Advance(2.5 * kTenPerCent);
  bed.Poll();
  EXPECT_EQ(GetOperationProgress(bed.progressLock_, *ld), 25u);
  EXPECT_EQ(ld->secondsRemaining, 30);

  bed.clock_.Advance(10 * kTenPerCent);
  bed.Poll();
  EXPECT_TRUE(bed.Logged("(INFO) : Rebuilding completed successfully on Logical Drive#0"))
      << bed.LogText();
  EXPECT_EQ(ld->rebuildRunning, 0u);
  EXPECT_EQ(ld->startedHere, 0u);
  EXPECT_EQ(ld->operationStart, 0);
  EXPECT_EQ(ld->state, kLogicalDriveOptimal);
  // From the online member (address 0) onto the spare (address 1).
  EXPECT_EQ(bed.Events(),
            (std::vector<EventBody>{
                MakeOperationEvent(OperationKind::kRebuild, OperationPhase::kStarted, 0, 0, 1),
                MakePhysicalDriveStateEvent(spare->number, 1, kDriveOnline, kDriveRebuilding),
                MakeLogicalDriveStateEvent(0, kLogicalDriveOptimal, kLogicalDriveDegraded),
                MakeOperationEvent(OperationKind::kRebuild, OperationPhase::kCompleted, 0, 0, 1),
            }));
}

TEST(ClassicOperations, ARebuildRunningAtBuildIsTakenOverWithoutASecondStartAlert) {
  std::ifstream in(SourcePath("sim/scenarios/classic_degraded_raid1_spare.json"));
  nlohmann::json scenario = nlohmann::json::parse(in);
  // A daemon started anew while the driver rebuilds onto the hot spare.
  scenario["controllers"][0]["operations"] = nlohmann::json::array({{{"type", "rebuild"},
                                                                     {"source", 0},
                                                                     {"target", 1},
                                                                     {"logicalDrive", 0},
                                                                     {"blocksDone", 0}}});
  ClassicBed bed;
  std::vector<OperationReport> reports;
  bed.events_.SetObserver([&](const OperationEvent&, const EventReport* r) {
    if (auto* operation = r ? std::get_if<OperationReport>(&r->what) : nullptr)
      reports.push_back(*operation);
  });
  ASSERT_TRUE(bed.StartJson(scenario.dump()));
  ASSERT_EQ(bed.DetectAndBuild(), 0);
  ASSERT_NE(bed.Ld(0)->rebuildRunning, 0u);
  bed.Poll();
  // The start event stays as the ring has it; the report says it was
  // running before, so no second start alert follows.
  ASSERT_EQ(reports.size(), 1u) << bed.LogText();
  EXPECT_EQ(reports[0].phase, OperationPhase::kStarted);
  EXPECT_TRUE(reports[0].takenOver);
  EXPECT_EQ(reports[0].logicalDrive, 0u);
}

TEST(ClassicOperations, RebuildEndingWithErrorsSaysSo) {
  ClassicBed bed;
  ASSERT_TRUE(bed.Start("classic_degraded_raid1_spare.json"));
  ASSERT_EQ(bed.DetectAndBuild(), 0);
  LogicalDriveRecord* ld = bed.Ld(0);
  ASSERT_EQ(bed.facade_->StartRebuild(*ld, 0), StartResult::kStarted);
  bed.Poll();
  bed.Run({"media-errors", "0", "0", "5"});
  bed.clock_.Advance(kTenPerCent);
  bed.Poll();
  EXPECT_EQ(ld->operationErrors, 5u);
  bed.clock_.Advance(10 * kTenPerCent);
  bed.Poll();
  EXPECT_TRUE(bed.Logged("(ERROR) : Rebuilding completed with 5 errors on Logical Drive#0"))
      << bed.LogText();
  const std::vector<EventBody> events = bed.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(),
            MakeOperationEvent(OperationKind::kRebuild, OperationPhase::kCompleted, 0, 0, 1, 5));
}

TEST(ClassicOperations, CheckStartedStoppedAndAStopWithNothingRunningRefused) {
  ClassicBed bed;
  ASSERT_TRUE(bed.Start("classic_default.json"));
  ASSERT_EQ(bed.DetectAndBuild(), 0);
  LogicalDriveRecord* ld = bed.Ld(0);
  EXPECT_EQ(bed.facade_->StopRebuild(*ld).result.code(), -1);
  EXPECT_EQ(bed.facade_->StopConsistencyCheck(*ld).result.code(), -1);
  EXPECT_EQ(bed.facade_->StartConsistencyCheck(*bed.db_.FindSparePool()), StartResult::kSparePool);

  ASSERT_EQ(bed.facade_->StartConsistencyCheck(*ld), StartResult::kStarted);
  bed.Poll();
  EXPECT_TRUE(bed.Logged("Check Consistency was started on Logical Drive#0")) << bed.LogText();
  EXPECT_EQ(ld->checkRunning, 2u);
  EXPECT_EQ(bed.facade_->StopRebuild(*ld).result.code(), -1) << "a check runs, not a rebuild";
  ASSERT_EQ(bed.facade_->StopConsistencyCheck(*ld).result.code(), 0);
  EXPECT_EQ(ld->startedHere, 0u);
  EXPECT_EQ(bed.facade_->StopConsistencyCheck(*ld).result.code(), -1);
  EXPECT_EQ(bed.CountLogged("Check Consistency aborted on Logical Drive#0"), 1u);
  const std::vector<EventBody> events = bed.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0][1], 3 * uint8_t(OperationPhase::kStarted) + uint8_t(OperationKind::kCheck));
  EXPECT_EQ(events[0][2], 0);
  EXPECT_EQ(events[1], MakeOperationEvent(OperationKind::kCheck, OperationPhase::kStopped, 0,
                                          events[0][3], events[0][4]));
  bed.Poll();
  EXPECT_FALSE(bed.Logged("Check Consistency completed")) << bed.LogText();
  // Start and stop, and nothing for the refused stops.
  EXPECT_EQ(bed.activityLog_->CountActivityRecords(), 2);
}

TEST(ClassicOperations, CheckRunToItsEndWithAndWithoutErrors) {
  for (int errors : {0, 2}) {
    ClassicBed bed;
    ASSERT_TRUE(bed.Start("classic_default.json"));
    ASSERT_EQ(bed.DetectAndBuild(), 0);
    LogicalDriveRecord* ld = bed.Ld(0);
    ASSERT_EQ(bed.facade_->StartConsistencyCheck(*ld), StartResult::kStarted);
    bed.Poll();
    if (errors) bed.Run({"media-errors", "0", "2", std::to_string(errors)});
    bed.clock_.Advance(kTenPerCent);
    bed.Poll();
    bed.clock_.Advance(10 * kTenPerCent);
    bed.Poll();
    const std::string end = errors ? "(ERROR) : Check Consistency completed with 2 errors on "
                                   : "(INFO) : Check Consistency completed successfully on ";
    EXPECT_TRUE(bed.Logged(end + "Logical Drive#0")) << bed.LogText();
  }
}

// The table mixes matching lines with near misses: "qb01" and "qb10" are other numbers, "qb0p"
// lacks a partition, "qb0px" has a letter in its place, and the last line names the partition only
// as its mount point.
TEST(ClassicMountPoints, PartitionsOfTheLogicalDriveDecodedAndJoined) {
  const std::string mtab =
      "/dev/root / ext3 rw 0 0\n"
      "/dev/qb0p1 /srv ext3 rw 0 0\n"
      "/dev/QuorIDE/qb0p12 /srv/my\\040data ext3 rw 0 0\n"
      "/dev/qb0p2\t/tab\\011bed\\134x ext3 rw 0 0\n"
      "/dev/qb01p1 /other ext3 rw 0 0\n"
      "/dev/qb10p1 /ten ext3 rw 0 0\n"
      "/dev/qb0p /nopartition ext3 rw 0 0\n"
      "/dev/qb0px /letters ext3 rw 0 0\n"
      "/dev/sda1 /dev/qb0p1 ext3 rw 0 0\n";
  EXPECT_EQ(ClassicMountPoints(mtab, 0), "/srv;/srv/my data;/tab\tbed\\x");
  EXPECT_EQ(ClassicMountPoints(mtab, 10), "/ten");
  // "/srv" and "/srv/my data" would need 4 + 1 + 12 = 17 characters and exceed 16, but the third
  // path makes 4 + 1 + 10 = 15 and is still taken.
  EXPECT_EQ(ClassicMountPoints(mtab, 0, 16), "/srv;/tab\tbed\\x") << "what does not fit is dropped";
  // The final "\9" is too short and not octal, so it stays as written.
  EXPECT_EQ(DecodeMountEscapes("a\\040b\\012c\\9"), "a b\nc\\9");
}

// Goes through the facade and the simulated mount table instead of a literal text. A mount point
// with a blank must come back whole, joined to the second one.
TEST(ClassicMountPoints, ReadFromTheMountTableWithoutRunningAProgram) {
  ClassicBed bed;
  ASSERT_TRUE(bed.StartJson(R"({"generation": "classic", "ircd": "2.0", "controllers": [{
      "pciDeviceId": 1617, "pci": [0, 10, 0],
      "drives": [{"position": 0, "sizeKiB": 1000000, "state": 0},
                 {"position": 2, "sizeKiB": 1000000, "state": 0}],
      "logicalDrives": [{"number": 0, "kind": 2, "members": [0, 2], "sizeKiB": 1000000,
                         "stripeKiB": 64, "mounts": ["/srv/my data", "/var/b"]}]}]})"));
  ASSERT_EQ(bed.DetectAndBuild(), 0);
  EXPECT_EQ(bed.facade_->GetMountPoints(*bed.Ld(0)), "/srv/my data;/var/b");
  // Together with the missing "mountpoint" file this shows that the answer came from reading the
  // table alone.
  EXPECT_EQ(bed.programsRun_, 0);
  EXPECT_FALSE(FileExists(bed.root_ / "mountpoint"));
}

}  // namespace
}  // namespace orvik::test
