// The slow timer of the poll cycle (the server owns one), on a monotonic
// clock (a wall clock set back would stop it until it caught up again).
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <functional>

namespace orvik {

// Beyond any period a timer is asked for; keeps seconds * 1000 in range.
inline constexpr int64_t kLongestTimerPeriodSeconds = int64_t(1) << 40;

// Whole seconds, for the slow timer.
using SecondsClock = std::function<int64_t()>;
inline int64_t MonotonicSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec);
}

// The slow timer the poll cycle uses: due at the first test and then each
// time the given number of seconds has passed.
class RefreshTimer {
 public:
  explicit RefreshTimer(SecondsClock clock = MonotonicSeconds) : clock_(std::move(clock)) {}

  bool RefreshTimerDue(int64_t seconds) {
    const int64_t now = clock_();
    if (firstCall_) {
      firstCall_ = false;
      last_ = now;
      return true;
    }
    if (now - last_ < std::clamp<int64_t>(seconds, 0, kLongestTimerPeriodSeconds)) return false;
    last_ = now;
    return true;
  }

 private:
  SecondsClock clock_;
  int64_t last_ = 0;
  bool firstCall_ = true;
};

}  // namespace orvik
