/*
 * Tells the main loop when a poll is due and how long it may sleep until then. Both methods turn
 * the stored interval into the same period, so the wait and the test agree.
 */
#include "server/poll_timer.h"

#include <algorithm>
#include <ctime>

namespace orvik {
namespace {

int64_t PeriodMilliseconds(int64_t seconds) {
  return std::clamp<int64_t>(seconds, 0, kLongestTimerPeriodSeconds) * 1000;
}

}  // namespace

int64_t MonotonicMilliseconds() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + int64_t(t.tv_nsec / 1000000);
}

bool PollTimer::PollTimerDue(int64_t intervalSeconds) {
  const int64_t period = PeriodMilliseconds(EffectivePollInterval(intervalSeconds));
  if (firstCall_) {
    last_ = clock_();
    firstCall_ = false;
    return true;
  }
  // Reads and clears the flag in one atomic step, so a request raised just afterwards stays set
  // for the next test.
  if (flags_.pollNow.exchange(false)) {
    last_ = clock_();
    return true;
  }
  const int64_t now = clock_();
  if (now - last_ < period) return false;
  // Restarts from the present, not from last_ + period, so a late test yields one poll and no
  // burst of missed ones.
  last_ = now;
  return true;
}

int64_t PollTimer::MillisecondsUntilDue(int64_t intervalSeconds) const {
  if (firstCall_ || flags_.pollNow.load()) return 0;
  const int64_t period = PeriodMilliseconds(EffectivePollInterval(intervalSeconds));
  return std::clamp<int64_t>(last_ + period - clock_(), 0, period);
}

}  // namespace orvik
