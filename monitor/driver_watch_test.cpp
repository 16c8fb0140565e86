/*
 * Takes a DriverWatch through loss and return of the driver against a recording backend. Commands
 * are simulated by a refresh hook that counts answers and failures on the facade's link, from
 * which DriverWatch takes a snapshot at both ends of a cycle. One test feeds a bare DriverWatch
 * single cycles from a table; the other runs whole poll cycles through the loss, the reopen
 * attempts and the return. The hook has to run between BeginCycle and EndCycle, or the differences
 * stay zero and the cycle counts as silent.
 */
#include "monitor/driver_watch.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "monitor/poll_cycle.h"
#include "monitor/testing/monitor_test_world.h"
#include "server/client_registry.h"
#include "tests/harness/manual_clock.h"

namespace orvik {
namespace {

// One cycle's worth of commands, counted by the facade's link as the
// backends' channels count them: sent while the logical drives are polled.
void CycleSends(test::MonitorWorld& w, uint64_t answered, uint64_t failed, int error) {
  DriverLink& link = w.facade->link();
  // The counts are captured by value and applied at each logical-drive refresh, so with one
  // logical drive they come once per cycle. A later call replaces the hook.
  w.backend->onRefresh = [&link, answered, failed, error](LogicalDriveRecord&) {
    for (uint64_t n = 0; n < answered; ++n) link.Answered();
    for (uint64_t n = 0; n < failed; ++n) link.Failed(error);
  };
}

class DriverWatchTest : public ::testing::Test {
 protected:
  DriverWatchTest() {
    SetDefaultSettings(settings);
    // Without this RunPollCycle would stay in WaitForDatabase.
    w.flags.databaseReady = true;
    w.AddController(0);
    w.AddLogicalDrive(0, kKindRaid1, kLogicalDriveOptimal);
    // Read anew after the driver's return, the drives are what they were.
    w.backend->onReadLogicalDrives = [this] {
      w.AddLogicalDrive(0, kKindRaid1, kLogicalDriveOptimal);
    };
    // Not reopened until a test lets it.
    w.backend->results["Reopen"] = -ECONNREFUSED;
    registry.RegisterClient(1, ClientId{1});
  }
  size_t LostLines(const std::string& reason) const {
    return w.CountMessages("3 Driver communication lost: " + reason);
  }

  test::MonitorWorld w;
  test::ManualClock clock{1700000000};
  test::RecordingBackend& driver = *w.backend;
  OptionsRecord settings;
  ClientRegistry registry{w.flags};
  RefreshTimer smartTimer{clock};
  // Declared last because its context refers to the members above. The settings are fetched anew
  // in each cycle.
  PollCycle cycle{PollCycleContext{*w.facade, *w.builder, w.db, w.flags,
                                   [this] { return settings; }, registry, smartTimer, *w.log,
                                   w.ring, clock}};
};

TEST_F(DriverWatchTest, OnlyAnUnansweredCycleOrAGoneDeviceConfirmedByTheProbeIsALoss) {
  // EndCycle probes when nothing was sent, nothing was answered, or the device was reported gone.
  // With 3 answered and 1 failed, EIO ends the check without a probe while ENODEV leads to one,
  // and then the probe's result decides.
  struct Case {
    uint64_t answered, failed;
    int error;
    int probe;
    bool probed, lost;
    const char* reason;
  } cases[] = {
      {4, 0, 0, 0, false, false, ""},
      {0, 0, 0, 0, true, false, ""},  // nothing sent: asked
      {0, 0, 0, -EBADF, true, true, "Bad file descriptor (errno 9)"},
      {3, 1, EIO, -EIO, false, false, ""},  // one command refused
      {3, 1, ENODEV, 0, true, false, ""},   // a drive gone, the driver there
      {3, 1, ENODEV, -ENODEV, true, true, "No such device (errno 19)"},
      {0, 4, EIO, -EIO, true, true, "Input/output error (errno 5)"},
      {0, 4, EIO, 0, true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.answered) + " " + std::to_string(c.error));
    test::MonitorWorld fresh;
    CycleSends(fresh, c.answered, c.failed, c.error);
    fresh.backend->probeResult = c.probe;
    DriverWatch watch(*fresh.facade, *fresh.builder, fresh.flags, *fresh.log, fresh.ring,
                      fresh.env->clock());
    ASSERT_TRUE(watch.BeginCycle(5));
    LogicalDriveRecord ld;
    // Fires the CycleSends hook, so the counts fall between the two snapshots.
    fresh.facade->RefreshLogicalDriveState(ld, false);
    watch.EndCycle();
    EXPECT_EQ(fresh.backend->probes, c.probed ? 1 : 0);
    EXPECT_EQ(watch.lost(), c.lost);
    EXPECT_EQ(fresh.flags.driverLost.load(), c.lost);
    if (c.lost) {
      EXPECT_EQ(fresh.CountMessages(std::string("3 Driver communication lost: ") + c.reason), 1u);
      ASSERT_EQ(fresh.ring.eventCounter(), 1u);
      EXPECT_EQ(fresh.ring.GetEvent(1)->type(), EVENT_DRIVER_LINK);
    }
  }
}

TEST_F(DriverWatchTest, ALostDriverIsReopenedWithBackOffThenTheDatabaseIsReadAnew) {
  std::vector<DriverLinkChange> changes;
  cycle.driverWatch().SetObserver([&](const DriverLinkChange& c) { changes.push_back(c); });
  CycleSends(w, 0, 5, ENOTCONN);
  driver.probeResult = -ENOTCONN;
  cycle.RunPollCycle();
  ASSERT_TRUE(w.flags.driverLost.load());
  EXPECT_EQ(w.flags.driverLostSince.load(), 1700000000);
  EXPECT_EQ(LostLines("Transport endpoint is not connected (errno 107)"), 1u);
  EXPECT_FALSE(registry.entries()[0].upToDate);  // told at the end of that cycle
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_TRUE(changes[0].lost);
  EXPECT_EQ(changes[0].error, ENOTCONN);

  // Reopen attempts after 1, 2 and 4 cycles; nothing else is asked meanwhile.
  driver.calls.clear();
  // Lost() sets a wait of 1 cycle and the failures raise it to 2, then 4, so the attempts fall in
  // cycles 1, 3 and 7.
  for (int n = 0; n < 7; ++n) cycle.RunPollCycle();
  EXPECT_EQ(driver.calls, std::vector<std::string>(3, "Reopen"));
  EXPECT_EQ(LostLines("Transport endpoint is not connected (errno 107)"), 1u);

  driver.calls.clear();
  driver.results.erase("Reopen");
  // The probe is still set to fail, but 5 answers without a failure make EndCycle return before
  // asking it, so the driver is not lost again.
  CycleSends(w, 5, 0, 0);
  // The third failure left a wait of at most 1 << 3 = 8 cycles, so the reopen comes due within
  // this loop.
  for (int n = 0; n < 8 && w.flags.driverLost.load(); ++n) cycle.RunPollCycle();
  EXPECT_FALSE(w.flags.driverLost.load());
  EXPECT_EQ(w.flags.driverLostSince.load(), 0);
  EXPECT_EQ(w.CountMessages("6 Driver communication restored"), 1u);
  // Read anew, operations and states kept.
  EXPECT_EQ(w.Count("ReadLogicalDrives"), 1u);
  EXPECT_EQ(
      w.CountMessages("4 The configuration could not be read again after the driver came back"),
      0u);
  EXPECT_EQ(w.Count("RefreshLogicalDriveState 0"), 1u);  // the same cycle polls again
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_FALSE(changes[1].lost);
  ASSERT_EQ(w.ring.eventCounter(), 2u);
  EXPECT_EQ(w.ring.GetEvent(2)->b(1), kDriverLinkRestored);
}

}  // namespace
}  // namespace orvik
