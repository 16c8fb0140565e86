#include "server/poll_timer.h"

#include <gtest/gtest.h>

namespace orvik {
namespace {

TEST(PollTimer, FirstCallPollNowAndInterval) {
  DaemonFlags flags;
  int64_t now = 1000;
  PollTimer t(flags, [&] { return now; });
  EXPECT_TRUE(t.PollTimerDue(5)) << "first call fires at once";
  now = 1004;
  EXPECT_FALSE(t.PollTimerDue(5));
  flags.pollNow = true;
  EXPECT_TRUE(t.PollTimerDue(5));
  EXPECT_FALSE(flags.pollNow) << "pollNow is consumed";
  now = 1008;
  EXPECT_FALSE(t.PollTimerDue(5)) << "pollNow restarted the interval at 1004";
  now = 1009;
  EXPECT_TRUE(t.PollTimerDue(5));
  EXPECT_FALSE(t.PollTimerDue(5));
}

TEST(PollTimer, IntervalZeroCountsAsFive) {
  for (int interval : {0, -3}) {
    DaemonFlags flags;
    int64_t now = 0;
    PollTimer t(flags, [&] { return now; });
    EXPECT_TRUE(t.PollTimerDue(interval));
    now = 4;
    EXPECT_FALSE(t.PollTimerDue(interval)) << interval;
    now = 5;
    EXPECT_TRUE(t.PollTimerDue(interval)) << interval;
  }
}

TEST(RefreshTimer, FirstCallThenEveryPeriod) {
  int64_t now = 50;
  RefreshTimer t([&] { return now; });
  EXPECT_TRUE(t.RefreshTimerDue(3600));
  now = 50 + 3599;
  EXPECT_FALSE(t.RefreshTimerDue(3600));
  now = 50 + 3600;
  EXPECT_TRUE(t.RefreshTimerDue(3600));
  EXPECT_TRUE(t.RefreshTimerDue(0)) << "a period of 0 is due at every test";
}

}  // namespace
}  // namespace orvik
