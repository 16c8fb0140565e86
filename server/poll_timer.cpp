#include "server/poll_timer.h"

#include <ctime>

namespace orvik {

int64_t MonotonicSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec);
}

int EffectivePollInterval(int intervalSeconds) {
  return intervalSeconds <= 0 ? 5 : intervalSeconds;
}

bool PollTimer::PollTimerDue(int intervalSeconds) {
  const int interval = EffectivePollInterval(intervalSeconds);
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
  if (now - last_ < interval) return false;
  last_ = now;
  return true;
}

bool RefreshTimer::RefreshTimerDue(int64_t seconds) {
  const int64_t now = clock_();
  if (firstCall_) {
    firstCall_ = false;
    last_ = now;
    return true;
  }
  if (now - last_ < seconds) return false;
  last_ = now;
  return true;
}

}  // namespace orvik
