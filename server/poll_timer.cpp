/*
 * Tells a loop when its next poll is due and how long it may sleep until then. Both questions
 * share the time of the last due test, which only PollTimerDue moves.
 */
#include "server/poll_timer.h"

#include <algorithm>
#include <chrono>

namespace orvik {
namespace {

int64_t PeriodMilliseconds(int64_t seconds) {
  return std::clamp<int64_t>(seconds, 0, kLongestTimerPeriodSeconds) * 1000;
}

}  // namespace

int64_t PollTimer::Now() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             clock_.Monotonic().time_since_epoch())
      .count();
}

bool PollTimer::PollTimerDue(int64_t intervalSeconds) {
  const int64_t period = PeriodMilliseconds(EffectivePollInterval(intervalSeconds));
  if (firstCall_) {
    last_ = Now();
    firstCall_ = false;
    return true;
  }
  // Reads and clears the request in one step, so one set meanwhile by another thread is not lost.
  if (flags_.pollNow.exchange(false)) {
    last_ = Now();
    return true;
  }
  const int64_t now = Now();
  if (now - last_ < period) return false;
  last_ = now;
  return true;
}

int64_t PollTimer::MillisecondsUntilDue(int64_t intervalSeconds) const {
  if (firstCall_ || flags_.pollNow.load()) return 0;
  const int64_t period = PeriodMilliseconds(EffectivePollInterval(intervalSeconds));
  // Last due at 0 ms with a 5 s interval, asked at 4000 ms: 1000. An overdue poll gives 0, not a
  // negative wait.
  return std::clamp<int64_t>(last_ + period - Now(), 0, period);
}

}  // namespace orvik
