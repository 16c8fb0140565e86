// The slow timer of the poll cycle (the server owns one), on a monotonic
// clock (a wall clock set back would stop it until it caught up again).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "common/clock.h"

namespace orvik {

// Beyond any period a timer is asked for; keeps seconds * 1000 in range.
inline constexpr int64_t kLongestTimerPeriodSeconds = int64_t(1) << 40;

// The slow timer the poll cycle uses: due at the first test and then each
// time the given number of seconds has passed.
class RefreshTimer {
 public:
  // `clock` must outlive the timer.
  explicit RefreshTimer(const TimeSource& clock) : clock_(clock) {}

  bool RefreshTimerDue(int64_t seconds) {
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(clock_.Monotonic().time_since_epoch())
            .count();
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
  const TimeSource& clock_;
  int64_t last_ = 0;
  bool firstCall_ = true;
};

}  // namespace orvik
