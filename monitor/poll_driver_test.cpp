/*
 * Runs PollDriver against a recording backend: each test sets up drives, error counts and call
 * results, runs one or more steps, and compares the log lines, ring events and recorded driver
 * calls. Expected log lines begin with the severity number, 4 for warnings and 6 for information.
 * Tests that set no threshold rely on the default settings, where 32 errors reach it.
 */
#include "monitor/poll_driver.h"

#include <gtest/gtest.h>

#include "database/drive_selection.h"
#include "log/operation_events.h"
#include "monitor/testing/monitor_test_world.h"

namespace orvik {
namespace {

// GoogleTest builds a new fixture for each test, so threshold flags, retry maps and reported
// sectors do not carry over.
class PollDriverTest : public ::testing::Test {
 protected:
  // This body runs after `poll` has been constructed; the defaults still reach it because
  // PollDriver keeps a reference to the settings.
  PollDriverTest() { SetDefaultSettings(settings); }

  // The drive events posted so far: (drive, count).
  std::vector<std::pair<int, uint32_t>> DriveErrorEvents() {
    std::vector<std::pair<int, uint32_t>> v;
    // Event numbers start at 1 and the counter is the last one posted, so the upper bound is
    // included.
    for (uint32_t n = 1; n <= w.ring.eventCounter(); ++n) {
      auto e = w.ring.GetEvent(n);
      if (e && e->type() == EVENT_DRIVE_ERRORS) {
        v.push_back({e->b(1), LoadU32(e->body.data() + 2)});
      }
    }
    return v;
  }

  // Members are initialised in declaration order, and the ones below are built from this one, so
  // it has to stay first.
  test::MonitorWorld w;
  test::RecordingBackend& driver = *w.backend;
  OptionsRecord settings;
  PollDriver poll{*w.facade, w.db, *w.log, w.ring, settings};
};

TEST_F(PollDriverTest, CrossingTheThresholdIsReportedOnce) {
  ControllerRecord* c = w.AddController(0);
  // The record starts at 31 errors and the backend then reports 33, so one read jumps over the
  // threshold of 32 and the message gives 33. Device 1 makes it the slave.
  PhysicalDriveRecord* d = w.AddDrive(c, 0, 1, 31);
  driver.drivesWithErrors = {d};
  driver.mediaErrors[d] = 33;
  bool changed = false;
  ASSERT_TRUE(poll.CheckMediaErrors(&changed).ok());
  EXPECT_TRUE(changed);
  const std::string media =
      "4 New media error found on controller 0 channel 0 drive Slave. Total number of errors for "
      "this drive is equal to ";
  EXPECT_EQ(w.Messages(),
            (std::vector<std::string>{
                media + "33", "4 Physical drive 'Primary Slave' reached error threshold 33"}));
  EXPECT_TRUE(d->errorThresholdReached);

  // The count grows again, but the flag is already set: only the media line is added, giving three
  // messages instead of four.
  driver.mediaErrors[d] = 34;
  ASSERT_TRUE(poll.CheckMediaErrors(&changed).ok());
  EXPECT_EQ(w.Messages().size(), 3u);
  EXPECT_EQ(w.Messages().back(), media + "34");
  EXPECT_EQ(DriveErrorEvents(), (std::vector<std::pair<int, uint32_t>>{{0, 33}, {0, 34}}));
  EXPECT_EQ(w.Count("FailDrive 0"), 0u);  // failDriveOnThreshold 0: only reported
}

TEST_F(PollDriverTest, FailDriveOnThresholdFailsAtCrossingAndEveryLaterError) {
  settings.failDriveOnThreshold = 1;
  ControllerRecord* c = w.AddController(0);
  PhysicalDriveRecord* d = w.AddDrive(c, 0, 0, 30);
  driver.drivesWithErrors = {d};
  bool changed = false;
  // The record starts at 30, so 31 is already a new error. At 40 the threshold flag is long set
  // and the drive is failed a second time, which makes two calls in all.
  for (uint16_t count : {31, 32, 32, 40}) {
    driver.mediaErrors[d] = count;
    ASSERT_TRUE(poll.CheckMediaErrors(&changed).ok());
  }
  // 31 is below the threshold; 32 crosses it; the unchanged 32 is no new error.
  EXPECT_EQ(w.Count("FailDrive 0"), 2u);
}

TEST_F(PollDriverTest, ListedDriveWithoutNewErrorsCountsAsChangedSilently) {
  ControllerRecord* c = w.AddController(0);
  PhysicalDriveRecord* d = w.AddDrive(c, 0, 0, 5);
  driver.drivesWithErrors = {d};
  // Equal to the count already in the record, so the read brings nothing new.
  driver.mediaErrors[d] = 5;
  bool changed = false;
  ASSERT_TRUE(poll.CheckMediaErrors(&changed).ok());
  EXPECT_TRUE(changed);
  EXPECT_TRUE(w.Messages().empty());
  EXPECT_EQ(w.ring.eventCounter(), 0u);

  // `changed` is still true from the first call, so the check below also shows that each call
  // resets it.
  driver.drivesWithErrors.clear();
  ASSERT_TRUE(poll.CheckMediaErrors(&changed).ok());
  EXPECT_FALSE(changed);
}

TEST_F(PollDriverTest, FailingDriverCallEndsTheStepWithItsResult) {
  ControllerRecord* c = w.AddController(0);
  PhysicalDriveRecord* a = w.AddDrive(c, 0, 0);
  PhysicalDriveRecord* b = w.AddDrive(c, 0, 1);
  PhysicalDriveRecord* e = w.AddDrive(c, 1, 0);
  driver.drivesWithErrors = {a, b, e};
  driver.mediaErrors[a] = 0;
  // The key ends in the drive number, so only the second drive's read fails.
  driver.results["ReadDriveErrorLog 1"] = -1;  // b has no answer: its read fails
  driver.mediaErrors[e] = 9;
  bool changed = false;
  EXPECT_FALSE(poll.CheckMediaErrors(&changed).ok());
  // The first drive was handled before the failure, and that is enough to set the flag.
  EXPECT_TRUE(changed);
  // The third drive has nine errors waiting, yet the step ends before reaching it.
  EXPECT_EQ(w.Count("ReadDriveErrorLog 2"), 0u);
  // Now the listing itself fails, after the flag was reset and before any drive is handled.
  driver.results["GetDrivesWithErrors"] = -1;
  EXPECT_FALSE(poll.CheckMediaErrors(&changed).ok());
  EXPECT_FALSE(changed);
}

TEST_F(PollDriverTest, ThresholdRules) {
  ControllerRecord* c = w.AddController(0);
  struct Case {
    uint16_t count;
    int32_t threshold;
    bool reached;
  };
  // A count equal to the threshold reaches it, as 32 and 1 show. The pair 0 and 0 covers the rule
  // that a drive without errors never does, even when the threshold would allow it.
  for (Case k : {Case{0, 32, false}, Case{0, 0, false}, Case{31, 32, false}, Case{32, 32, true},
                 Case{1, 1, true}}) {
    // Each case adds its own drive, because a flag set by an earlier case would silence the check.
    PhysicalDriveRecord* d = w.AddDrive(c, 0, 0, k.count);
    settings.errorThreshold = k.threshold;
    poll.CheckErrorThreshold(*d);
    EXPECT_EQ(bool(d->errorThresholdReached), k.reached) << k.count << " " << k.threshold;
  }
}

TEST_F(PollDriverTest, BadBlocksReportedAfterFirstCompletePass) {
  ControllerRecord* c = w.AddController(0);
  PhysicalDriveRecord* d = w.AddDrive(c, 1, 0);
  driver.drivesWithErrors = {d};
  bool changed = false;
  // Not supported: the pass fails while a drive is flagged.
  driver.results["ReadBadBlockLog"] = -1;
  EXPECT_FALSE(poll.CheckBadBlocks(&changed).ok());
  // The failed pass leaves the check pending, so the first report is still to come.
  EXPECT_TRUE(poll.sbbmCheckPending());

  driver.results.erase("ReadBadBlockLog");
  driver.badBlocks[d] = {16, 255, 4096};
  ASSERT_TRUE(poll.CheckBadBlocks(&changed).ok());
  EXPECT_TRUE(changed);
  EXPECT_FALSE(poll.sbbmCheckPending());
  // Exact equality also proves that the failed pass logged nothing. Channel 1, device 0 is named
  // "Secondary Master", and 16, 255 and 4096 appear in hexadecimal.
  EXPECT_EQ(w.Messages(),
            (std::vector<std::string>{
                "4 New SBBM error found on controller 0, Secondary Master. Total number of errors "
                "for this drive is equal to 3. Sectors are 0x10 0xff 0x1000 "}));
  EXPECT_EQ(DriveErrorEvents(), (std::vector<std::pair<int, uint32_t>>{{0, 3}}));
}

TEST(SectorTextTest, FitsTheBufferEndingWithAWholeEntry) {
  EXPECT_EQ(SectorText(std::vector<uint32_t>{16, 255, 4096}), "0x10 0xff 0x1000 ");
  EXPECT_EQ(SectorText({}), "");
  // 508 entries of 11 characters would need 5588, far more than fits. 93 entries fill the 1023
  // usable characters exactly, so the test also catches a limit that is one too low.
  std::vector<uint32_t> many(508, 0xFFFFFFFFu);
  std::string text = SectorText(many);
  EXPECT_EQ(text.size(), 93u * 11u);  // 1023 bytes hold 93 entries of 11
  EXPECT_EQ(text.substr(text.size() - 11), "0xffffffff ");
}

TEST_F(PollDriverTest, RebuildCheckStartsOnlyIdleDegradedMirrors) {
  w.AddLogicalDrive(0, kKindRaid1, kLogicalDriveDegraded);
  // Numbers 1 and 2 are degraded mirrors that are busy, one with a check and one with a rebuild.
  w.AddLogicalDrive(1, kKindRaid1, kLogicalDriveDegraded)->checkRunning = 1;
  w.AddLogicalDrive(2, kKindRaid1, kLogicalDriveDegraded)->rebuildRunning = 1;
  // Number 3 and the spare pool are degraded but are not mirrors, while RAID 10 below counts as
  // one.
  w.AddLogicalDrive(3, kKindRaid0, kLogicalDriveDegraded);
  w.AddLogicalDrive(kSparePoolNumber, SPARE_POOL_KIND, kLogicalDriveDegraded);
  w.AddLogicalDrive(5, kKindRaid10, kLogicalDriveDegraded);
  // Mirrors in any state other than degraded are left alone.
  w.AddLogicalDrive(6, kKindRaid1, kLogicalDriveCritical);
  w.AddLogicalDrive(7, kKindRaid1, kLogicalDriveOptimal);
  poll.CheckLogicalDriveAndRebuildIfDegraded();
  // The calls follow the order of the list, and the rebuild running on number 2 holds back neither
  // start.
  EXPECT_EQ(driver.calls, (std::vector<std::string>{"StartRebuild 0 1", "StartRebuild 5 1"}));
}

TEST_F(PollDriverTest, RebuildStopsAtThresholdButNeverWithoutErrors) {
  LogicalDriveRecord* a = w.AddLogicalDrive(1, kKindRaid1, kLogicalDriveDegraded);
  LogicalDriveRecord* b = w.AddLogicalDrive(2, kKindRaid1, kLogicalDriveDegraded);
  EXPECT_FALSE(poll.AnyRebuildRunning());
  a->rebuildRunning = b->rebuildRunning = 1;
  EXPECT_TRUE(poll.AnyRebuildRunning());
  // One rebuild sits exactly at the threshold and the other one below it, so only the first may
  // stop.
  a->operationErrors = 32;
  b->operationErrors = 31;
  poll.StopRebuildIfErrorThresholdReached();
  EXPECT_EQ(driver.calls, (std::vector<std::string>{"StopRebuild 1"}));
  EXPECT_EQ(w.Messages(), (std::vector<std::string>{
                              "6 Too many errors encountered to proceed with Logical Drive#1. "
                              "Rebuilding stopped"}));
  driver.calls.clear();
  // With a threshold of 0 the comparison alone would stop a rebuild that has no errors. The second
  // rebuild is marked as not running because its 31 errors would rightly stop it.
  settings.errorThreshold = 0;  // as a hand-written file could have it
  a->operationErrors = 0;
  b->rebuildRunning = 0;
  poll.StopRebuildIfErrorThresholdReached();
  EXPECT_TRUE(driver.calls.empty());
}

}  // namespace
}  // namespace orvik
