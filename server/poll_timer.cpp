#include "server/poll_timer.h"

#include <algorithm>
#include <ctime>

namespace orvik {
namespace {

// Beyond any period a timer is asked for; keeps seconds * 1000 in range.
constexpr int64_t kLongestPeriodSeconds = int64_t(1) << 40;

int64_t PeriodMilliseconds(int64_t seconds) {
  return std::clamp<int64_t>(seconds, 0, kLongestPeriodSeconds) * 1000;
}

}  // namespace

int64_t MonotonicMilliseconds() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + int64_t(t.tv_nsec / 1000000);
}

int64_t MonotonicSeconds() { return MonotonicMilliseconds() / 1000; }

bool PollTimer::PollTimerDue(int64_t intervalSeconds) {
  const int64_t period = PeriodMilliseconds(EffectivePollInterval(intervalSeconds));
  if (firstCall_) {
    last_ = clock_();
    firstCall_ = false;
    return true;
  }
  if (flags_.pollNow.exchange(false)) {
    last_ = clock_();
    return true;
  }
  const int64_t now = clock_();
  if (now - last_ < period) return false;
  last_ = now;
  return true;
}

int64_t PollTimer::MillisecondsUntilDue(int64_t intervalSeconds) const {
  if (firstCall_ || flags_.pollNow.load()) return 0;
  const int64_t period = PeriodMilliseconds(EffectivePollInterval(intervalSeconds));
  return std::clamp<int64_t>(last_ + period - clock_(), 0, period);
}

bool RefreshTimer::RefreshTimerDue(int64_t seconds) {
  const int64_t now = clock_();
  if (firstCall_) {
    firstCall_ = false;
    last_ = now;
    return true;
  }
  if (now - last_ < std::clamp<int64_t>(seconds, 0, kLongestPeriodSeconds)) return false;
  last_ = now;
  return true;
}

}  // namespace orvik
