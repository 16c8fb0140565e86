/*
 * Runs whole poll cycles against a recording backend and checks which driver calls they make, in
 * what order, and whether the registered clients are told of a change. Tests set the backend's
 * answers, the settings or the daemon flags, run a cycle, then compare the recorded calls and the
 * clients' upToDate marks. Calls pile up over cycles until a test clears them, so a count covers
 * everything since the last clear. The last tests run a cycle on a second thread to check the wait
 * for the database and its end by Stop().
 */
#include "monitor/poll_cycle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "monitor/testing/monitor_test_world.h"
#include "server/client_registry.h"
#include "tests/harness/manual_clock.h"

namespace orvik {
namespace {

class PollCycleTest : public ::testing::Test {
 protected:
  PollCycleTest() {
    SetDefaultSettings(settings);
    // Lets RunPollCycle pass WaitForDatabase at once; the tests of the wait clear it again.
    w.flags.databaseReady = true;
    registry.RegisterClient(1, ClientId{1});
    registry.RegisterClient(2, ClientId{2});
  }
  bool AllClientsUpToDate() const {
    for (const ClientEntry& e : registry.entries())
      if (!e.upToDate) return false;
    return true;
  }
  // Not the opposite of AllClientsUpToDate: with the two registered clients, one told and one left
  // out fails both checks, so a notice that misses a client is caught.
  bool NoClientUpToDate() const {
    for (const ClientEntry& e : registry.entries())
      if (e.upToDate) return false;
    return true;
  }
  void ResetClients() {
    // The loop sees the entries as const, so each is looked up again by its handle and id to be
    // written.
    for (const ClientEntry& e : registry.entries())
      registry.FindClient(e.handle, e.clientId)->upToDate = true;
  }

  test::MonitorWorld w;
  test::RecordingBackend& driver = *w.backend;
  OptionsRecord settings;
  ClientRegistry registry{w.flags};
  // Only the SMART timer follows this clock, and it stands still until a test advances it; the
  // cycle itself gets the Env's clock.
  test::ManualClock smartClock;
  RefreshTimer smartTimer{smartClock};
  PollCycle cycle{PollCycleContext{*w.facade, *w.builder, w.db, w.flags,
                                   [this] { return settings; }, registry, smartTimer, *w.log,
                                   w.ring, w.env->clock()}};
};

TEST_F(PollCycleTest, FirstCycleRunsEveryStepInOrderLaterCyclesOnlyTheDueOnes) {
  w.AddLogicalDrive(0, kKindRaid1, kLogicalDriveDegraded);
  w.AddLogicalDrive(1, kKindRaid1, kLogicalDriveOptimal);
  cycle.RunPollCycle();
  // The second GetDrivesWithErrors belongs to the bad-block check, which is pending in the first
  // cycle only. The rebuild start comes last because it waits for EndCycle to find the driver
  // answering.
  EXPECT_EQ(driver.calls,
            (std::vector<std::string>{"GetDrivesWithErrors", "GetDrivesWithErrors",
                                      "PollPhysicalDriveStates", "RefreshLogicalDriveState 0",
                                      "RefreshLogicalDriveState 1", "CheckSmartStatus",
                                      "ReadEventLogStatus 0", "StartRebuild 0 1"}));
  EXPECT_FALSE(cycle.firstPollCycle());
  EXPECT_FALSE(cycle.pollDriver().sbbmCheckPending());
  // Nothing changed and configChanged clear: the clients stay up to date.
  EXPECT_TRUE(AllClientsUpToDate());

  driver.calls.clear();
  // One minute short of the default SMART interval, so this cycle must leave the check out; the
  // minute added further down makes it due.
  smartClock.Advance(std::chrono::minutes(59));
  cycle.RunPollCycle();
  // The start that failed in the first cycle is tried again one cycle later.
  EXPECT_EQ(driver.calls,
            (std::vector<std::string>{"GetDrivesWithErrors", "PollPhysicalDriveStates",
                                      "RefreshLogicalDriveState 0", "RefreshLogicalDriveState 1",
                                      "ReadEventLogStatus 0", "StartRebuild 0 1"}));
  driver.calls.clear();
  // The second failure set a wait of 2 cycles, so the third cycle makes no attempt.
  cycle.RunPollCycle();
  EXPECT_EQ(driver.calls,
            (std::vector<std::string>{"GetDrivesWithErrors", "PollPhysicalDriveStates",
                                      "RefreshLogicalDriveState 0", "RefreshLogicalDriveState 1",
                                      "ReadEventLogStatus 0"}));
  smartClock.Advance(std::chrono::minutes(1));
  // The facade has to ask again before HasDriverInfo() sees that the information is gone.
  driver.info.reset();
  w.facade->GetDriverInfo();
  cycle.RunPollCycle();
  EXPECT_EQ(w.Count("CheckSmartStatus"), 1u);  // an hour after the first
  // This one is from the cycle before: the calls were not cleared in between, and the cycle
  // without driver information skips the status read.
  EXPECT_EQ(w.Count("ReadEventLogStatus 0"), 1u);
}

// Keeps the alerts for comparison and drops those about bad blocks, which these cases do not look
// at.
struct RecordingSink : AlertSink {
  void Raise(AlertEvent e) override { alerts.push_back(std::move(e)); }
  void RaiseBadBlocks(AlertEvent, std::span<const uint32_t>) override {}
  std::vector<AlertEvent> alerts;
};

TEST_F(PollCycleTest, ARefusedAutomaticRebuildIsRetriedWithBackOffThenGivenUpANoSpareToldOnce) {
  // A refused start is tried again after 1, 2, 4 and 8 cycles, hence 1, 2, 4, 8, 16 at a 5 s poll
  // interval. At 98 s the 300 s limit allows 300 / 98 = 3 cycles, hence 1, 2, 4, 7, 10. The first
  // four failures warn and the fifth gives up. Without a pair or source there is no timed retry: a
  // refresh brings each new attempt, and the warning comes once.
  struct Case {
    StartResult result;
    int32_t pollInterval;
    bool refreshEveryCycle;
    std::vector<int> startsAt;  // cycles (1-based) that try to start it
    size_t warnings;
    size_t gaveUp;      // log line and RebuildNotStarted alert
    int succeedAt = 0;  // the start that the driver takes, 0 none
  } cases[] = {
      {StartResult::kRefused, 5, false, {1, 2, 4, 8, 16}, 4, 1},
      // at most 300 s of poll time apart
      {StartResult::kRefused, 98, false, {1, 2, 4, 7, 10}, 4, 1},
      {StartResult::kRefused, 5, false, {1, 2, 4}, 2, 0, 3},  // no alert for what came right
      {StartResult::kNoPairOrSource, 5, false, {1}, 1, 0},
      {StartResult::kNoPairOrSource,
       5,
       true,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
       1,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pollInterval);
    test::MonitorWorld world;
    test::RecordingBackend& o = *world.backend;
    o.refusedStart = c.result;
    LogicalDriveRecord* ld = world.AddLogicalDrive(0, kKindRaid1, kLogicalDriveDegraded);
    settings.pollInterval = c.pollInterval;
    ClientRegistry clients{world.flags};
    world.flags.databaseReady = true;
    RecordingSink sink;
    PollCycleContext context{
        *world.facade, *world.builder, world.db,   world.flags, [this] { return settings; },
        clients,       smartTimer,     *world.log, world.ring,  world.env->clock()};
    context.alerts = &sink;
    PollCycle p{context};
    std::vector<int> startsAt;
    // 16 cycles are just enough for the fifth attempt at the 5 s interval.
    for (int n = 1; n <= 16; ++n) {
      o.calls.clear();
      if (c.refreshEveryCycle) world.flags.configRefreshed = true;
      // The start the driver takes runs until it says otherwise.
      if (c.succeedAt) o.results["StartRebuild"] = int(startsAt.size()) + 1 == c.succeedAt ? 0 : -1;
      p.RunPollCycle();
      if (world.Count("StartRebuild 0 1")) startsAt.push_back(n);
    }
    EXPECT_EQ(startsAt, c.startsAt);
    size_t warnings = 0;
    for (const std::string& m : world.Messages())
      warnings += m.rfind("4 Automatic rebuild of Logical Drive#0 did not start: ", 0) == 0;
    EXPECT_EQ(warnings, c.warnings);
    size_t gaveUp = 0;
    for (const std::string& m : world.Messages())
      gaveUp += m ==
                "3 Automatic rebuild of Logical Drive#0 did not start after 5 attempts: the "
                "driver refused it or could not be read; trying again when its drives change";
    EXPECT_EQ(gaveUp, c.gaveUp);
    // Must stop the test on a mismatch, since the alert is indexed below.
    ASSERT_EQ(sink.alerts.size(), c.gaveUp);
    if (c.gaveUp) {
      EXPECT_EQ(sink.alerts[0].kind, AlertKind::kRebuildNotStarted);
      EXPECT_EQ(sink.alerts[0].logicalDrive, "0");
      EXPECT_EQ(sink.alerts[0].message,
                "Automatic rebuild of Logical Drive#0 did not start after 5 attempts: the driver "
                "refused it or could not be read");
      // Its drives changed: tried again.
      o.calls.clear();
      world.flags.configRefreshed = true;
      p.RunPollCycle();
      EXPECT_EQ(world.Count("StartRebuild 0 1"), 1u);
    }
    // Nothing is posted for a start that did not happen.
    EXPECT_EQ(world.ring.eventCounter(), 0u);
    // Once the logical drive needs no rebuild, nothing is tried any more.
    ld->state = kLogicalDriveOptimal;
    o.calls.clear();
    // 20 cycles outlast the longest wait between attempts in these cases, 8 cycles, so a retry
    // still pending would show.
    for (int n = 0; n < 20; ++n) p.RunPollCycle();
    EXPECT_EQ(world.Count("StartRebuild 0 1"), 0u);
  }
}

TEST_F(PollCycleTest, ADegradedMirrorWhoseOperationEndedIsRebuiltNextCycleUnlessStopped) {
  LogicalDriveRecord* ld = w.AddLogicalDrive(0, kKindRaid1, kLogicalDriveDegraded);
  // A running check holds the rebuild back, even in the first cycle, which looks at every degraded
  // mirror.
  ld->checkRunning = 1;
  driver.results["StartRebuild"] = 0;
  cycle.RunPollCycle();
  EXPECT_EQ(w.Count("StartRebuild 0 1"), 0u);
  // The check ended without any refresh (its result could not be read, say).
  ld->checkRunning = 0;
  driver.calls.clear();
  cycle.RunPollCycle();
  EXPECT_EQ(w.Count("StartRebuild 0 1"), 1u);
  // A rebuild stopped on request stays stopped until the drives change.
  ASSERT_TRUE(w.facade->StopRebuild(*ld).ok());
  driver.calls.clear();
  for (int n = 0; n < 3; ++n) cycle.RunPollCycle();
  EXPECT_EQ(w.Count("StartRebuild 0 1"), 0u);
  // Makes RunRebuildChecks look at everything again, which also lifts the hold left by the stop.
  w.flags.configRefreshed = true;
  cycle.RunPollCycle();
  EXPECT_EQ(w.Count("StartRebuild 0 1"), 1u);
}

TEST_F(PollCycleTest, WithAutoRebuildOffNoCycleStartsARebuild) {
  settings.autoRebuild = 0;
  w.AddLogicalDrive(0, kKindRaid1, kLogicalDriveDegraded);
  driver.results["StartRebuild"] = 0;
  cycle.RunPollCycle();                         // the first cycle
  // One null entry is enough, as RunSteps only asks whether the list is empty.
  driver.drivePoll.changed.assign(1, nullptr);  // a member failed, a spare was made
  cycle.RunPollCycle();
  driver.drivePoll.refresh = true;
  cycle.RunPollCycle();
  cycle.RunPollCycle();
  EXPECT_EQ(w.Count("StartRebuild 0 1"), 0u);
  // Switched on, the settings save asks for the check.
  settings.autoRebuild = 1;
  w.flags.configRefreshed = true;
  cycle.RunPollCycle();
  // The calls were never cleared, so this is the only start of the whole test.
  EXPECT_EQ(w.Count("StartRebuild 0 1"), 1u);
}

TEST_F(PollCycleTest, DriveStateChangeNotifiesEveryClient) {
  cycle.RunPollCycle();
  ASSERT_TRUE(AllClientsUpToDate());
  driver.drivePoll.changed.assign(1, nullptr);
  cycle.RunPollCycle();
  EXPECT_TRUE(NoClientUpToDate());
  // A changed state alone marks the clients and the rebuild check; the database is refreshed only
  // when the poll asks for it.
  EXPECT_EQ(w.builder->refreshes(), 0);
}

TEST_F(PollCycleTest, PopulationChangeRefreshesAndRunsRebuildCheckInSameCycle) {
  cycle.RunPollCycle();
  w.AddLogicalDrive(3, kKindRaid1, kLogicalDriveDegraded);
  driver.calls.clear();
  driver.drivePoll.refresh = true;
  cycle.RunPollCycle();
  // The refresh under IRCD 3 is the drive rescan and the SMART check.
  EXPECT_EQ(w.builder->refreshes(), 1);
  // The SMART check here comes from the refresh, not from the timer, whose clock has not moved
  // since the first cycle. The refresh sits before the logical-drive poll, so that poll already
  // works on the refreshed list.
  EXPECT_EQ(driver.calls,
            (std::vector<std::string>{"GetDrivesWithErrors", "PollPhysicalDriveStates",
                                      "RescanPhysicalDrives", "CheckSmartStatus",
                                      "RefreshLogicalDriveState 3", "ReadEventLogStatus 0",
                                      "StartRebuild 3 1"}));
  // Cleared by RunRebuildChecks, so the next cycle does not take every mirror for changed again.
  EXPECT_FALSE(w.flags.configRefreshed);
  EXPECT_TRUE(NoClientUpToDate());
}

TEST_F(PollCycleTest, DriveAndLogicalDriveRefreshRequestsRefreshTwice) {
  w.AddLogicalDrive(0, kKindRaid1, kLogicalDriveOptimal);
  driver.drivePoll.refresh = true;
  driver.logicalDriveStates[0].refresh = true;
  cycle.RunPollCycle();
  // The two requests are not merged: the first refresh has to be done before the logical drives
  // are polled, and the second answers what that poll found.
  EXPECT_EQ(w.builder->refreshes(), 2);
}

TEST_F(PollCycleTest, ALogicalDriveChangeCountsAsAChangeTheEventStatusReadDoesNot) {
  w.AddLogicalDrive(0, kKindRaid1, kLogicalDriveOptimal);
  cycle.RunPollCycle();
  driver.logicalDriveStates[0].changed = true;
  cycle.RunPollCycle();
  EXPECT_TRUE(NoClientUpToDate());
  EXPECT_EQ(w.builder->refreshes(), 0);

  // The clients were marked by the cycle above and stay so until reset, which would hide what the
  // next cycles do.
  ResetClients();
  driver.logicalDriveStates.clear();
  for (int result : {-1, 0}) {
    driver.results["ReadEventLogStatus"] = result;
    cycle.RunPollCycle();
    EXPECT_TRUE(AllClientsUpToDate()) << result;
  }
}

TEST_F(PollCycleTest, SmartEveryCycleWithIntervalZeroAndErrorNotifiesClients) {
  // 0 minutes makes the timer due at each request, even though its clock stands still.
  settings.smartCheckInterval = 0;
  for (int i = 0; i < 3; ++i) cycle.RunPollCycle();
  EXPECT_EQ(w.Count("CheckSmartStatus"), 3u);
  EXPECT_TRUE(AllClientsUpToDate());
  driver.smartTrouble = true;
  cycle.RunPollCycle();
  EXPECT_TRUE(NoClientUpToDate());
  EXPECT_FALSE(w.flags.configChanged);  // cleared by the notice
}

TEST_F(PollCycleTest, ConfigChangedFromElsewhereIsPassedOn) {
  cycle.RunPollCycle();
  w.flags.configChanged = true;
  cycle.RunPollCycle();
  EXPECT_TRUE(NoClientUpToDate());
  EXPECT_FALSE(w.flags.configChanged);
}

TEST_F(PollCycleTest, RebuildStopRunsOnlyWhenAskedAndARebuildRuns) {
  LogicalDriveRecord* ld = w.AddLogicalDrive(0, kKindRaid1, kLogicalDriveDegraded);
  ld->rebuildRunning = 1;
  // Enough errors to stop the rebuild under the default threshold; the first cycle shows that they
  // stop nothing while stopRebuildOnThreshold is off.
  ld->operationErrors = 40;
  cycle.RunPollCycle();
  EXPECT_EQ(w.Count("StopRebuild 0"), 0u);
  settings.stopRebuildOnThreshold = 1;
  cycle.RunPollCycle();
  EXPECT_EQ(w.Count("StopRebuild 0"), 1u);
}

TEST_F(PollCycleTest, HoldsTheDatabaseLockDuringTheSteps) {
  w.AddLogicalDrive(0, kKindRaid1, kLogicalDriveOptimal);
  bool lockedElsewhere = false;
  driver.onRefresh = [&](LogicalDriveRecord&) {
    // The lock has to be tried from another thread, as the one running the cycle already holds it.
    // try_lock does not block, so the join inside the hook cannot deadlock.
    std::thread t([&] {
      bool got = w.db.mutex().try_lock();
      if (got) w.db.mutex().unlock();
      lockedElsewhere = !got;
    });
    t.join();
  };
  cycle.RunPollCycle();
  EXPECT_TRUE(lockedElsewhere);
  // The lock is free again once the cycle has returned.
  EXPECT_TRUE(w.db.mutex().try_lock());
  w.db.mutex().unlock();
}

TEST_F(PollCycleTest, WaitsForTheDatabaseWithoutTouchingTheDriver) {
  w.flags.databaseReady = false;
  std::atomic<bool> done{false};
  std::thread t([&] {
    cycle.RunPollCycle();
    done = true;
  });
  // The wait is expected to time out: the cycle must still be waiting after 100 ms.
  EXPECT_FALSE(test::WaitFor([&] { return done.load(); }, std::chrono::milliseconds(100)));
  EXPECT_TRUE(driver.calls.empty());
  w.flags.databaseReady = true;
  // Ends the current one-second wait early; the flag alone would be seen only when that wait runs
  // out.
  cycle.Wake();
  EXPECT_TRUE(test::WaitFor([&] { return done.load(); }, std::chrono::seconds(5)));
  t.join();
  EXPECT_FALSE(driver.calls.empty());
}

TEST_F(PollCycleTest, StopEndsTheWaitAndLaterCyclesDoNothing) {
  w.flags.databaseReady = false;
  std::thread t([&] { cycle.RunPollCycle(); });
  // May come before or after the thread starts to wait. stopped_ is set under the same mutex and
  // tested before each wait, so the cycle returns either way.
  cycle.Stop();
  t.join();
  // With the database ready, only the earlier Stop() keeps the next cycle from running its steps.
  w.flags.databaseReady = true;
  cycle.RunPollCycle();
  EXPECT_TRUE(driver.calls.empty());
  // Still true because the flag is cleared at the end of RunSteps, which was never reached.
  EXPECT_TRUE(cycle.firstPollCycle());
}

}  // namespace
}  // namespace orvik
