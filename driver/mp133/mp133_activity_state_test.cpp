// A logical drive's state and running operation read into its record, and
// the percent and time-left figures.
#include <gtest/gtest.h>

#include "driver/mp133/testing/mp133_of_facade.h"
#include "driver/mp133/testing/mp133_test_bed.h"

namespace orvik {
namespace {

using test::DriveFields;
using test::EntryFields;
using test::Mp133TestBed;
using test::ProgressFields;
using test::StatusFields;

// The order of the checks decides the edge cases: a total of 0 is caught first, so 500 of 0 gives
// 100 and not -1. Fractions are cut off, so 999 of 1000 (99.9) gives 99. With two pairs, 500 of
// 1000 is 50 percent of the step, which becomes 50 / 2 = 25 on the first pair and 50 / 2 + 50 = 75
// on the second. Three pairs are left unscaled.
TEST(OperationFigures, Percent) {
  struct Case {
    uint32_t done, total;
    size_t pairs;
    bool onFirst;
    int32_t percent;
  } cases[] = {
      {0, 0, 1, true, 100},      {500, 0, 1, true, 100},      {1001, 1000, 1, true, -1},
      {250, 1000, 1, true, 25},  {999, 1000, 1, true, 99},    {500, 1000, 2, true, 25},
      {500, 1000, 2, false, 75}, {1000, 1000, 2, false, 100}, {500, 1000, 3, true, 50},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OperationPercent(c.done, c.total, c.pairs, c.onFirst), c.percent)
        << c.done << "/" << c.total << " pairs " << c.pairs;
}

// The estimate is time * (total / done) * steps - time, with steps 2 only on the first of two
// pairs. For 500 of 1000 after 60 seconds that is 60 * 2 * 2 - 60 = 180 there, and 60 * 2 - 60 =
// 60 on the second pair. Zero blocks done must be caught before the division.
TEST(OperationFigures, SecondsRemaining) {
  struct Case {
    uint32_t done, total, time;
    size_t pairs;
    bool onFirst;
    int32_t seconds;
  } cases[] = {
      {0, 1000, 100, 1, true, -1},     // nothing done yet
      {1001, 1000, 100, 1, true, -1},  // past the total
      {250, 1000, 100, 1, true, 300},  // 100 * 4 - 100
      {1000, 1000, 100, 1, true, 0},
      {500, 1000, 60, 2, true, 180},   // the rest of this pair and a whole second one
      {500, 1000, 60, 2, false, 60},   // second pair: its own rest only
      {250, 1000, 100, 3, true, 300},  // more pairs than two are not halved either
  };
  for (const Case& c : cases)
    EXPECT_EQ(OperationSecondsRemaining(c.done, c.total, c.time, c.pairs, c.onFirst), c.seconds)
        << c.done << "/" << c.total << " n " << c.pairs << " first " << c.onFirst;
}

// The single span names drives 0 and 1, which TwoDrives() has to supply, so the two helpers change
// together.
EntryFields Raid1() {
  EntryFields e;
  e.raidCode = 1;
  e.drivesPerSpan = 2;
  e.spanCount = 1;
  e.shareSectors = 2000;
  e.spans = {{0, 1}};
  return e;
}

std::vector<DriveFields> TwoDrives() {
  DriveFields a, b;
  b.position = 1;
  return {a, b};
}

class ActivityStateTest : public ::testing::Test {
 protected:
  void Serve(uint32_t ldState, uint32_t activity, const ProgressFields& p) {
    StatusFields s;
    s.presence = 0x03;
    s.ldStates[0] = ldState;
    s.activities[0] = activity;
    bed_.device_->OnPayload(14, test::AdapterStatusReply(s));
    bed_.device_->OnPayload(10, test::ProgressReply(p));
  }
  void BuildRunning(uint32_t activity) {
    bed_.ServeInstallation({Raid1()}, TwoDrives(), StatusFields{});
    Serve(kLogicalDriveDegraded, activity, {1000, 250, 0, 0, 1, 100, 3, 0});
    ASSERT_TRUE(bed_.Detect());
    ASSERT_EQ(Build(), 0);
    ld_ = bed_.db_.logicalDriveList.head();
    ASSERT_TRUE(ld_);
  }
  // As the database thread and the poll cycle do: under the database lock,
  // which a take-over releases while it waits for its worker.
  int Build() {
    std::lock_guard<DatabaseMutex> l(bed_.db_.mutex());
    return bed_.Build();
  }
  int Poll(bool* changed, bool* refresh) {
    std::lock_guard<DatabaseMutex> l(bed_.db_.mutex());
    const LogicalDriveRefresh r = bed_.facade_->RefreshLogicalDriveState(*ld_, false);
    if (changed) *changed = r.changed;
    if (refresh) *refresh = r.refresh;
    return r.status;
  }

  Mp133TestBed bed_;
  LogicalDriveRecord* ld_ = nullptr;
};

TEST_F(ActivityStateTest, RebuildRunningAtBuildIsReadIntoTheRecord) {
  BuildRunning(command_wire::kActivityRebuild);
  EXPECT_EQ(ld_->state, kLogicalDriveDegraded);
  EXPECT_EQ(ld_->rebuildRunning, 1u);
  EXPECT_EQ(ld_->checkRunning, 0u);
  EXPECT_EQ(GetOperationProgress(bed_.progressLock_, *ld_), 25u);
  EXPECT_EQ(ld_->blocksDone, 250u);
  EXPECT_EQ(ld_->operationErrors, 3u);
  EXPECT_EQ(ld_->secondsRemaining, 300);
  // The driver's current pair becomes the known pair, as clients name the
  // drives (serial ATA: position 1 is 4).
  EXPECT_EQ(ld_->sourceDrives[0], 0);
  EXPECT_EQ(ld_->targetDrives[0], 4);
  EXPECT_EQ(ld_->sourceDrives[1], 0xFF);
  // A worker is asked for through the facade, as started automatically.
  EXPECT_EQ(ld_->operationOrigin, 1u);
}

TEST_F(ActivityStateTest, CheckRunningAtBuild) {
  BuildRunning(command_wire::kActivityCheck);
  EXPECT_EQ(ld_->checkRunning, 1u);
  EXPECT_EQ(ld_->rebuildRunning, 0u);
  EXPECT_EQ(GetOperationProgress(bed_.progressLock_, *ld_), 25u);
  // Taken over: a worker follows the driver's check without starting a step.
  EXPECT_GE(Mp133Of(*bed_.facade_).slots()[0].opStep.load(), 2);
  EXPECT_EQ(bed_.device_->CountSent(11), 0u);
}

TEST_F(ActivityStateTest, PollCycleSeesOperationsStartAndEnd) {
  bed_.ServeInstallation({Raid1()}, TwoDrives(), StatusFields{});
  Serve(kLogicalDriveOptimal, 0, {});
  ASSERT_TRUE(bed_.Detect());
  ASSERT_EQ(Build(), 0);
  ld_ = bed_.db_.logicalDriveList.head();
  bool changed = true, refresh = true;
  EXPECT_EQ(Poll(&changed, &refresh), 0);
  EXPECT_FALSE(changed);
  EXPECT_FALSE(refresh);
  EXPECT_EQ(ld_->secondsRemaining, -1);

  Serve(kLogicalDriveDegraded, command_wire::kActivityRebuildOptimal,
        {1000, 500, 0, 0, 1, 10, 0, 0});
  EXPECT_EQ(Poll(&changed, &refresh), 0);
  EXPECT_TRUE(changed);
  EXPECT_EQ(ld_->rebuildRunning, 2u);  // first seen by a poll cycle
  EXPECT_EQ(GetOperationProgress(bed_.progressLock_, *ld_), 50u);

  EXPECT_EQ(Poll(&changed, &refresh), 0);
  EXPECT_FALSE(changed);
  EXPECT_EQ(ld_->rebuildRunning, 2u);

  Serve(kLogicalDriveOptimal, 0, {});
  ld_->operationErrors = 4;
  EXPECT_EQ(Poll(&changed, &refresh), 0);
  EXPECT_TRUE(changed);
  EXPECT_EQ(ld_->rebuildRunning, 0u);
  EXPECT_EQ(ld_->state, kLogicalDriveOptimal);
  EXPECT_EQ(GetOperationProgress(bed_.progressLock_, *ld_), 0u);
  EXPECT_EQ(ld_->blocksDone, 0u);
  EXPECT_EQ(ld_->operationErrors, 0u);
}

TEST_F(ActivityStateTest, WorkerPastItsSecondPairAsksForARefreshOnce) {
  BuildRunning(command_wire::kActivityRebuild);
  OperationSlot& slot = Mp133Of(*bed_.facade_).slots()[0];
  slot.opStep = 3;
  bool changed = false, refresh = false;
  EXPECT_EQ(Poll(&changed, &refresh), 0);
  EXPECT_TRUE(refresh);
  EXPECT_EQ(Poll(&changed, &refresh), 0);
  EXPECT_FALSE(refresh);
  slot.opStep = 0;
}

// Calls ReadOperationProgress directly. The slot's step is set to 4 to show that it does not alter
// the counts the driver returns.
TEST_F(ActivityStateTest, ProgressIsThatOfTheRunningStep) {
  bed_.ServeInstallation({Raid1()}, TwoDrives(), StatusFields{});
  ASSERT_TRUE(bed_.Detect());
  ASSERT_EQ(Build(), 0);
  ld_ = bed_.db_.logicalDriveList.head();
  ld_->drivesPerSpan = 2;
  bed_.device_->OnPayload(10, test::ProgressReply({1000, 100, 0, 0, 1, 0, 0, 0}));
  OperationSlot& slot = Mp133Of(*bed_.facade_).slots()[0];
  slot.opStep = 4;
  mp133::ActivityProgress p;
  ASSERT_EQ(Mp133Of(*bed_.facade_).ReadOperationProgress(*ld_, &p), 0);
  // Pairs already done are no part of the driver's counts.
  EXPECT_EQ(p.blocksDone, 100u);
  EXPECT_EQ(p.totalBlocks, 1000u);
  std::vector<test::SentRequest> sent = bed_.device_->sent();
  EXPECT_EQ(LoadU32(sent.back().payload.data()), 0u);  // the driver id
  slot.opStep = 0;
}

TEST_F(ActivityStateTest, SparePoolIsLeftAlone) {
  bed_.ServeInstallation({}, {}, StatusFields{});
  ASSERT_TRUE(bed_.Detect());
  LogicalDriveRecord pool;
  pool.kind = SPARE_POOL_KIND;
  bed_.device_->ClearSent();
  const LogicalDriveRefresh r = bed_.facade_->RefreshLogicalDriveState(pool, false);
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(r.changed);
  EXPECT_TRUE(bed_.device_->sent().empty());
}

TEST_F(ActivityStateTest, StatusFailureEndsTheRefresh) {
  BuildRunning(command_wire::kActivityRebuild);
  bed_.device_->Fail(14);
  bool changed = false;
  EXPECT_EQ(Poll(&changed, nullptr), -1);
  EXPECT_EQ(ld_->state, kLogicalDriveDegraded);
}

}  // namespace
}  // namespace orvik
