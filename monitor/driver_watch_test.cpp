#include "monitor/driver_watch.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "monitor/poll_cycle.h"
#include "monitor/testing/monitor_test_world.h"
#include "server/client_registry.h"
#include "tests/harness/manual_clock.h"

namespace orvik {
namespace {

// Commands of the cycle as the link counted them, and the probe's and
// reopen's answers.
class WatchedOperations final : public test::ScriptedPollOperations {
 public:
  DriverLinkTally LinkTally() override { return tally; }
  DriverResult ProbeDriver() override {
    calls.push_back("ProbeDriver");
    return DriverResult::FromStatus(probe);
  }
  DriverResult ReconnectDriver() override {
    calls.push_back("ReconnectDriver");
    return DriverResult::FromStatus(reconnect);
  }
  int RecreateDatabase() override {
    calls.push_back("RecreateDatabase");
    return 0;
  }
  // One cycle's worth of commands on top of what was counted so far.
  void CycleSends(uint64_t answered, uint64_t failed, int error) {
    onRefreshLogicalDrive = [this, answered, failed, error] {
      tally.answered += answered;
      tally.failed += failed;
      if (failed) tally.lastError = error;
      if (failed && IsDeviceGoneError(error)) {
        tally.gone += failed;
        tally.goneError = error;
      }
    };
  }

  DriverLinkTally tally;
  int probe = 0;
  int reconnect = -ECONNREFUSED;
};

class DriverWatchTest : public ::testing::Test {
 protected:
  DriverWatchTest() {
    SetDefaultSettings(settings);
    w.flags.databaseReady = true;
    w.AddLogicalDrive(0, kKindRaid1, kLogicalDriveOptimal);
    registry.RegisterClient(1, ClientId{1});
  }
  size_t LostLines(const std::string& reason) const {
    return w.CountMessages("3 Driver communication lost: " + reason);
  }

  test::MonitorWorld w;
  test::ManualClock clock{1700000000};
  WatchedOperations ops;
  OptionsRecord settings;
  ClientRegistry registry{w.flags};
  RefreshTimer smartTimer{clock};
  PollCycle cycle{PollCycleContext{ops, w.db, w.flags, [this] { return settings; }, registry,
                                   smartTimer, *w.log, w.ring, clock}};
};

TEST_F(DriverWatchTest, OnlyAnUnansweredCycleOrAGoneDeviceConfirmedByTheProbeIsALoss) {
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
    WatchedOperations o;
    o.CycleSends(c.answered, c.failed, c.error);
    o.probe = c.probe;
    DriverWatch watch(o, fresh.flags, *fresh.log, fresh.ring, fresh.env->clock());
    ASSERT_TRUE(watch.BeginCycle(5));
    bool changed = false, refresh = false;
    LogicalDriveRecord ld;
    o.RefreshLogicalDriveState(ld, false, &changed, &refresh);
    watch.EndCycle();
    EXPECT_EQ(o.Count("ProbeDriver"), c.probed ? 1u : 0u);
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
  ops.CycleSends(0, 5, ENOTCONN);
  ops.probe = -ENOTCONN;
  cycle.RunPollCycle();
  ASSERT_TRUE(w.flags.driverLost.load());
  EXPECT_EQ(w.flags.driverLostSince.load(), 1700000000);
  EXPECT_EQ(LostLines("Transport endpoint is not connected (errno 107)"), 1u);
  EXPECT_FALSE(registry.entries()[0].upToDate);  // told at the end of that cycle
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_TRUE(changes[0].lost);
  EXPECT_EQ(changes[0].error, ENOTCONN);

  // Reopen attempts after 1, 2 and 4 cycles; nothing else is asked meanwhile.
  ops.calls.clear();
  for (int n = 0; n < 7; ++n) cycle.RunPollCycle();
  EXPECT_EQ(ops.calls, std::vector<std::string>(3, "ReconnectDriver"));
  EXPECT_EQ(LostLines("Transport endpoint is not connected (errno 107)"), 1u);

  ops.calls.clear();
  ops.reconnect = 0;
  ops.CycleSends(5, 0, 0);
  for (int n = 0; n < 8 && w.flags.driverLost.load(); ++n) cycle.RunPollCycle();
  EXPECT_FALSE(w.flags.driverLost.load());
  EXPECT_EQ(w.flags.driverLostSince.load(), 0);
  EXPECT_EQ(w.CountMessages("6 Driver communication restored"), 1u);
  EXPECT_EQ(ops.Count("RecreateDatabase"), 1u);
  EXPECT_EQ(ops.Count("RefreshLogicalDriveState 0"), 1u);  // the same cycle polls again
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_FALSE(changes[1].lost);
  ASSERT_EQ(w.ring.eventCounter(), 2u);
  EXPECT_EQ(w.ring.GetEvent(2)->b(1), kDriverLinkRestored);
}

}  // namespace
}  // namespace orvik
