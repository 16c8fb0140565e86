// The main loop's poll timer (the slow timer is the poll cycle's own), on a monotonic clock (a wall
// clock set back would stop the polls until it caught up again). The poll timer counts 64-bit
// milliseconds, so no stored setting can overflow it or the wait.
#pragma once

#include <cstdint>

#include "common/daemon_flags.h"
#include "common/refresh_timer.h"
#include "settings/options_record.h"

namespace orvik {

// Due at the first test, after pollNow, and when the interval has passed.
class PollTimer {
 public:
  // `clock` must outlive the timer.
  PollTimer(DaemonFlags& flags, const TimeSource& clock) : flags_(flags), clock_(clock) {}

  bool PollTimerDue(int64_t intervalSeconds);
  // How long a wait may last before PollTimerDue comes due; 0 when it
  // already is.
  int64_t MillisecondsUntilDue(int64_t intervalSeconds) const;

 private:
  DaemonFlags& flags_;
  int64_t Now() const;

  const TimeSource& clock_;
  int64_t last_ = 0;
  bool firstCall_ = true;
};

}  // namespace orvik
