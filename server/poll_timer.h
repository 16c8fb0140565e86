// The main loop's two timers, in whole seconds of a monotonic clock (a wall
// clock set back would stop the polls until it caught up again).
#pragma once

#include <cstdint>
#include <functional>

#include "common/daemon_flags.h"

namespace orvik {

// Seconds since an arbitrary start; tests pass their own.
using SecondsClock = std::function<int64_t()>;
int64_t MonotonicSeconds();

// A poll interval as the loop uses it: 0 (or a nonsensical negative value)
// counts as 5 seconds.
int EffectivePollInterval(int intervalSeconds);

// Due at the first test, after pollNow, and when the interval has passed.
class PollTimer {
 public:
  explicit PollTimer(DaemonFlags& flags, SecondsClock clock = MonotonicSeconds)
      : flags_(flags), clock_(std::move(clock)) {}

  bool PollTimerDue(int intervalSeconds);

 private:
  DaemonFlags& flags_;
  SecondsClock clock_;
  int64_t last_ = 0;
  bool firstCall_ = true;
};

// The slow timer the poll cycle uses: due at the first test and then each
// time the given number of seconds has passed.
class RefreshTimer {
 public:
  explicit RefreshTimer(SecondsClock clock = MonotonicSeconds) : clock_(std::move(clock)) {}

  bool RefreshTimerDue(int64_t seconds);

 private:
  SecondsClock clock_;
  int64_t last_ = 0;
  bool firstCall_ = true;
};

}  // namespace orvik
