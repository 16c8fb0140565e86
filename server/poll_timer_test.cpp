/*
 * Checks the poll timer and the refresh timer on a clock that is moved by hand, so each boundary
 * is hit to the millisecond without sleeping. The wait a timer reports is compared with the moment
 * its test comes due.
 */
#include "server/poll_timer.h"

#include <gtest/gtest.h>

#include "tests/harness/manual_clock.h"

namespace orvik {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kSecond = 1000;

TEST(PollTimer, FirstCallPollNowAndInterval) {
  DaemonFlags flags;
  test::ManualClock clock;
  PollTimer t(flags, clock);
  EXPECT_EQ(t.MillisecondsUntilDue(5), 0) << "the first test is due at once";
  EXPECT_TRUE(t.PollTimerDue(5)) << "first call fires at once";
  clock.Advance(4s);
  EXPECT_EQ(t.MillisecondsUntilDue(5), kSecond);
  EXPECT_FALSE(t.PollTimerDue(5));
  flags.pollNow = true;
  // Asking for the wait leaves pollNow set; only the due test below consumes it.
  EXPECT_EQ(t.MillisecondsUntilDue(5), 0);
  EXPECT_TRUE(t.PollTimerDue(5));
  EXPECT_FALSE(flags.pollNow) << "pollNow is consumed";
  clock.Advance(4s);
  EXPECT_FALSE(t.PollTimerDue(5)) << "pollNow restarted the interval at 4 s";
  clock.Advance(999ms);
  // The interval restarted at 4 s and ends at 9 s; the clock now stands at 8.999 s.
  EXPECT_EQ(t.MillisecondsUntilDue(5), 1);
  EXPECT_FALSE(t.PollTimerDue(5));
  clock.Advance(1ms);
  EXPECT_TRUE(t.PollTimerDue(5));
  EXPECT_FALSE(t.PollTimerDue(5));
}

// Pins how stored intervals are mapped: zero and negative ones run as 5 s, those above 98 as 98 s.
// Both kinds are also reported as rejected at start, while 1 and 98 pass unchanged.
TEST(PollTimer, StoredIntervalsAsTheTimerUsesThem) {
  struct Case {
    int64_t stored;
    int used;
    bool rejectedAtStart;
  } cases[] = {
      {0, 5, true},          {-3, 5, true},         {1, 1, false},
      {98, 98, false},       {99, 98, true},        {200, 98, true},
      {394492488, 98, true}, {INT32_MAX, 98, true}, {INT32_MIN, 5, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EffectivePollInterval(c.stored), c.used) << c.stored;
    EXPECT_EQ(PollIntervalRejectedAtStart(c.stored), c.rejectedAtStart) << c.stored;
    DaemonFlags flags;
    test::ManualClock clock;
    PollTimer t(flags, clock);
    EXPECT_TRUE(t.PollTimerDue(c.stored));
    // One millisecond short of the interval, so a period that is off by even that much fails on
    // one side or the other.
    clock.Advance(std::chrono::milliseconds(c.used * kSecond - 1));
    EXPECT_FALSE(t.PollTimerDue(c.stored)) << c.stored;
    EXPECT_EQ(t.MillisecondsUntilDue(c.stored), 1) << c.stored;
    clock.Advance(1ms);
    EXPECT_TRUE(t.PollTimerDue(c.stored)) << c.stored;
  }
}

TEST(RefreshTimer, FirstCallThenEveryPeriod) {
  test::ManualClock clock;
  RefreshTimer t(clock);
  EXPECT_TRUE(t.RefreshTimerDue(3600));
  clock.Advance(3599s);
  EXPECT_FALSE(t.RefreshTimerDue(3600));
  clock.Advance(1s);
  EXPECT_TRUE(t.RefreshTimerDue(3600));
  EXPECT_TRUE(t.RefreshTimerDue(0)) << "a period of 0 is due at every test";
  // Multiplying this many seconds into a finer unit would overflow 64 bits, so the period must be
  // bounded first.
  EXPECT_FALSE(t.RefreshTimerDue(INT64_MAX)) << "a huge period does not wrap";
}

}  // namespace
}  // namespace orvik
