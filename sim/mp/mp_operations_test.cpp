// The MP driver's background-operation steps: starts and refusals, T/D/E
// of command 9, the result of command 10, aborts, scenario and control
// starts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "driver/mp/wire/mp_activity.h"
#include "sim/mp/testing/mp_test_driver.h"

namespace orvik::sim::testing {
namespace {

// Command 8: 0 or the errno.
int MpStep8(MpDriver& d, uint32_t operation, uint32_t source, uint32_t target) {
  // The errno is taken from the answer's own error field; a nonzero result only says that the
  // command failed.
  MpAnswer a = d.Send(mp::DRVCMD_MP_ACTIVITY_CONTROL,
                      mp::EncodeActivityControl({operation, 0, 0, source, target}));
  return a.result == 0 ? 0 : a.error;
}

// Dereferences the decoded reply without a check, so it is meant for requests that succeed. An
// idle logical drive is one of them and gives a default progress.
mp::ActivityProgress MpProgress(MpDriver& d, uint32_t id) {
  return *mp::DecodeActivityProgress(
      d.Ok(mp::DRVCMD_MP_ACTIVITY_STATUS, mp::EncodeActivityStatusRequest(id)));
}

// Command 10: the result, or nullopt when it fails.
std::optional<mp::ActivityResult> MpResult(MpDriver& d, uint32_t id) {
  // The constant is named for progress, but the simulator answers this command with the result of
  // the last ended step. While a step runs after a fresh start there is none, and the helper gives
  // nullopt.
  MpAnswer a = d.Send(command_wire::DRVCMD_ACTIVITY_PROGRESS, mp::EncodeActivityResultRequest(id));
  if (a.result != 0) return std::nullopt;
  return mp::DecodeActivityResult(a.payload);
}

// Enough online drives for two mirrors of 1000 KiB, which makes 2000 blocks per step.
const std::string kMpFourDrives =
    R"([{"position": 0, "sizeKiB": 1000, "state": 0}, {"position": 1, "sizeKiB": 1000, "state": 0},
        {"position": 2, "sizeKiB": 1000, "state": 0}, {"position": 3, "sizeKiB": 1000, "state": 0}])";

TEST(MpOperationsTest, StartsAndRefusals) {
  struct Row {
    const char* scenario;
    uint32_t operation, source, target;
    int error;
  };
  // In the degraded scenario position 0 is in sync, 2 has failed, 1 is the spare and 3 is
  // unassigned. The three accepted rebuilds cover both ways: 1 and 3 replace the partner, 2 is
  // rebuilt in its own slot. In the RAID 10 the pairs are 0 with 2 and 1 with 3.
  const Row rows[] = {
      {"mp_degraded_raid1_spare.json", 0, 0, 1, 0},       // onto the hot spare
      {"mp_degraded_raid1_spare.json", 0, 0, 3, 0},       // onto the unassigned drive
      {"mp_degraded_raid1_spare.json", 0, 0, 2, 0},       // in place, onto the failed member
      {"mp_degraded_raid1_spare.json", 0, 2, 0, EINVAL},  // the source is not in sync
      {"mp_degraded_raid1_spare.json", 1, 0, 2, EINVAL},  // a check on a failed partner
      {"mp_degraded_raid1_spare.json", 4, 0, 1, EINVAL},  // no such operation
      {"mp_degraded_raid1_spare.json", 0, 0, 4, ENODEV},  // controller 1
      {"mp_degraded_raid1_spare.json", 3, 0, 1, 0},       // stop with nothing running
      {"mp_default.json", 1, 0, 2, 0},
      {"mp_default.json", 1, 0, 1, EINVAL},  // no mirror pair
      {"mp_default.json", 0, 0, 1, EINVAL},  // the partner is in sync
      {"mp_default.json", 2, 2, 0, 0},       // re-mirror an optimal mirror
      {"mp_default.json", 2, 0, 1, EINVAL},
      {"mp_raid10.json", 1, 0, 1, EINVAL},  // 0 and 1 are in different pairs
      {"mp_raid10.json", 1, 1, 3, 0},
  };
  // Each row gets its own fixture, as an accepted start would make the next one fail with EBUSY.
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.scenario) + " operation " + std::to_string(row.operation) + " " +
                 std::to_string(row.source) + " -> " + std::to_string(row.target));
    SimFixture f(row.scenario);
    MpDriver d(f, MpForm::kCharDevice);
    EXPECT_EQ(MpStep8(d, row.operation, row.source, row.target), row.error);
    uint32_t activity = d.Status().activities[0];
    // A refused start and a stop must leave no activity. Accepted operations 0, 1 and 2 show as 1,
    // 2 and 3.
    uint32_t expected = row.error || row.operation == 3 ? 0
                        : row.operation == 1            ? 2
                        : row.operation == 2            ? 3
                                                        : 1;
    EXPECT_EQ(activity, expected);
  }
}

TEST(MpOperationsTest, ASecondStepOnTheDrivesOrTheLogicalDriveIsRefused) {
  auto f = SimFixture::FromJson(
      MpJson(kMpFourDrives, R"([{"number": 0, "kind": 2, "members": [0, 1], "sizeKiB": 1000},
                         {"number": 1, "kind": 2, "members": [2, 3], "sizeKiB": 1000}])"));
  // Speed 0 keeps the first check running for the whole test. A step has only 2000 blocks here and
  // could otherwise end before the later starts are tried.
  f->Run({"speed", "0"});
  MpDriver d(*f, MpForm::kCharDevice);
  ASSERT_EQ(MpStep8(d, 1, 0, 1), 0);
  // Swapping source and target or choosing another operation makes no difference, since either
  // drive being in a step is enough for the refusal.
  EXPECT_EQ(MpStep8(d, 1, 1, 0), EBUSY);
  EXPECT_EQ(MpStep8(d, 2, 0, 1), EBUSY);
  EXPECT_EQ(MpStep8(d, 1, 2, 3), 0);  // the other logical drive
  // Failing drive 3 aborts the step on the second mirror and leaves the first one running. That
  // frees drive 2 to be a source in the next line.
  f->Run({"drive-state", "0", "3", "2"});
  EXPECT_EQ(d.Status().activities, (std::array<uint32_t, 4>{2, 0, 0, 0}));
  // The target also belongs to the other mirror, which alone would give EINVAL. EBUSY shows that
  // the running step is checked first.
  EXPECT_EQ(MpStep8(d, 0, 2, 1), EBUSY);  // 1 is in a step
}

TEST(MpOperationsTest, RebuildOntoASpareTakesThePartnersSlotAndEndsOnline) {
  SimFixture f("mp_degraded_raid1_spare.json");
  f.Run({"speed", "1000000"});  // 80000000 blocks: 80 s
  MpDriver d(f, MpForm::kCharDevice);
  ASSERT_EQ(MpStep8(d, command_wire::kStepRebuild, 0, 1), 0);
  // The slot changes hands at the start of the rebuild, not at its end: position 1 is a member in
  // state 14 right away, and the failed drive of position 2 joins position 3 in the unassigned
  // list.
  mp::Configuration c = d.Configuration();
  EXPECT_EQ(c.entries[0].slots[1].positionCode, 1u);
  EXPECT_EQ(c.entries[0].slots[1].state, 14u);
  mp::DriveList unassigned = d.Unassigned();
  ASSERT_EQ(unassigned.count, 2u);
  EXPECT_EQ(unassigned.records[0].positionCode, 2u);
  EXPECT_EQ(unassigned.records[0].state, 2u);
  EXPECT_EQ(d.HotSpares().count, 0u);
  EXPECT_FALSE(MpResult(d, 0));

  f.clock.Advance(20);
  // The errors fall on the source and are still counted by the step.
  f.Run({"media-errors", "0", "0", "2"});
  mp::ActivityProgress p = MpProgress(d, 0);
  EXPECT_EQ(p.totalBlocks, 80000000u);  // driver value 1 x one pair
  EXPECT_EQ(p.blocksDone, 20000000u);
  EXPECT_EQ(p.elapsedSeconds, 20u);
  EXPECT_EQ(p.errorCount, 2u);
  EXPECT_EQ(p.source, 0u);
  EXPECT_EQ(p.target, 1u);

  // 20 s and 60 s make the 80 s that 80000000 blocks take at this speed, so the step has ended and
  // the target is online.
  f.clock.Advance(60);
  mp::StatusBlock s = d.Status();
  EXPECT_EQ(s.activities[0], 0u);
  EXPECT_EQ(s.driveStates[1], 0u);
  EXPECT_EQ(s.logicalDriveStates[0], 0u);
  // With no step running the progress falls back to its defaults, while the result keeps the two
  // errors until the next start erases it.
  EXPECT_EQ(MpProgress(d, 0), mp::ActivityProgress{});
  EXPECT_EQ(MpResult(d, 0), (mp::ActivityResult{0, 2, command_wire::kCompletionSucceeded}));
  ASSERT_EQ(MpStep8(d, command_wire::kStepCheck, 0, 1), 0);
  EXPECT_FALSE(MpResult(d, 0));  // until the next step ends
}

TEST(MpOperationsTest, TotalBlocksOfATwoPairRaid10AndTheCheckResult) {
  SimFixture f("mp_raid10.json");
  f.Run({"speed", "1000000"});
  // Three mismatches must be planted before the check starts, because the step takes its count at
  // that moment.
  f.Run({"mismatches", "0", "0", "3"});
  MpDriver d(f, MpForm::kCharDevice);
  ASSERT_EQ(MpStep8(d, command_wire::kStepCheck, 1, 3), 0);
  f.clock.Advance(10);
  mp::ActivityProgress p = MpProgress(d, 0);
  // Only the total is multiplied by the driver value. The 10000000 blocks done after 10 s are
  // those of one pair, so the check ends after 80 s, not 160.
  EXPECT_EQ(p.totalBlocks, 80000000u * 2);  // driver value 2 x one pair's 80000000
  EXPECT_EQ(p.blocksDone, 10000000u);
  EXPECT_EQ(p.elapsedSeconds, 10u);
  f.clock.Advance(70);
  EXPECT_EQ(d.Status().activities[0], 0u);
  EXPECT_EQ(MpResult(d, 0), (mp::ActivityResult{3, 0, command_wire::kCompletionSucceeded}));
  EXPECT_EQ(d.Status().logicalDriveStates[0], 0u);
}

TEST(MpOperationsTest, AbortsLeaveTheTargetAsItIs) {
  struct Row {
    std::vector<std::string> control;  // empty: stop through command 8
    uint32_t targetState;
  };
  // An abort itself does not touch the target's state. It stays 14 after a stop or a failed
  // source, and otherwise shows what the control did: 2 for the failed drive, 15 for the removed
  // one.
  const Row rows[] = {
      {{}, 14},
      {{"drive-state", "0", "1", "2"}, 2},
      {{"remove-drive", "0", "1"}, 15},
      {{"drive-state", "0", "0", "2"}, 14},  // the source failed
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.control.empty() ? "stop" : row.control[0]);
    SimFixture f("mp_degraded_raid1_spare.json");
    MpDriver d(f, MpForm::kCharDevice);
    ASSERT_EQ(MpStep8(d, command_wire::kStepRebuild, 0, 1), 0);
    // The step must still be running after this second. If it had ended, the result below would be
    // a success and not an abort.
    f.clock.Advance(1);
    if (row.control.empty())
      EXPECT_EQ(MpStep8(d, command_wire::kStepStop, 0, 1), 0);
    else
      f.Run(row.control);
    mp::StatusBlock s = d.Status();
    EXPECT_EQ(s.activities[0], 0u);
    EXPECT_EQ(s.driveStates[1], row.targetState);
    // An aborted step leaves a result too, so command 10 answers instead of failing with ENODATA.
    auto r = MpResult(d, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result, command_wire::kCompletionAborted);
  }
}

// The target reads 14 while it is copied, yet the logical drive stays at 0, unlike a mirror with a
// failed member. The 80 s are enough at the scenario's own speed, as no speed is set here.
TEST(MpOperationsTest, ReMirroringKeepsTheMirrorOptimal) {
  SimFixture f("mp_default.json");
  MpDriver d(f, MpForm::kCharDevice);
  ASSERT_EQ(MpStep8(d, command_wire::kStepRebuildOptimal, 0, 2), 0);
  mp::StatusBlock s = d.Status();
  EXPECT_EQ(s.activities[0], 3u);
  EXPECT_EQ(s.driveStates[2], 14u);
  EXPECT_EQ(s.logicalDriveStates[0], 0u);
  f.clock.Advance(80);
  EXPECT_EQ(d.Status().driveStates[2], 0u);
}

TEST(MpOperationsTest, RunningFromTheScenarioAndStartedByTheDriverItself) {
  SimFixture f("mp_rebuild_running.json");
  MpDriver d(f, MpForm::kCharDevice);
  mp::ActivityProgress p = MpProgress(d, 0);
  // The scenario's progress is applied after an ordinary start, so the slot has already passed
  // from position 2 to position 1. That is why position 2 is failed and unassigned below.
  EXPECT_EQ(p.blocksDone, 20000000u);  // a quarter of one pair
  EXPECT_EQ(p.target, 1u);
  EXPECT_EQ(d.Status().driveStates, (std::array<uint32_t, 4>{0, 14, 2, 255}));
  EXPECT_EQ(d.Unassigned().count, 2u);  // the failed drive of position 2 and the ready one

  SimFixture g("mp_default.json");
  MpDriver e(g, MpForm::kCharDevice);
  // Positions 0 and 1 are no pair, so the check is refused. It leaves nothing behind, and the
  // valid start in the next line is not blocked.
  EXPECT_FALSE(g.Ctl({"driver-operation", "0", "0", "check", "0", "1"}).ok);
  g.Run({"driver-operation", "0", "0", "check", "0", "2"});
  EXPECT_EQ(e.Status().activities[0], 2u);
  // The check on logical drive 0 is still running, but the message names logical drive 1: the
  // source's membership is tested before StartStep could report a busy drive.
  auto refused = g.Ctl({"driver-operation", "0", "1", "check", "0", "2"});
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.text.find("logical drive 1"), std::string::npos) << refused.text;
}

}  // namespace
}  // namespace orvik::sim::testing
