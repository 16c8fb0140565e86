/*
 * Waits out a duration with sigtimedwait on blocked signals, so an arriving one becomes a return
 * value. The constructor only fills the set; the first Sleep blocks it and saves the old mask,
 * which the destructor puts back.
 */
#include "client/signal_sleeper.h"

#include <cerrno>
#include <ctime>

namespace orvik {

SignalSleeper::SignalSleeper() {
  sigemptyset(&watched_);
  sigaddset(&watched_, SIGINT);
  sigaddset(&watched_, SIGTERM);
  sigaddset(&watched_, SIGHUP);
}

SignalSleeper::~SignalSleeper() {
  if (blocked_) sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

bool SignalSleeper::Sleep(std::chrono::milliseconds duration) {
  if (!blocked_) {
    sigprocmask(SIG_BLOCK, &watched_, &previous_);
    blocked_ = true;
  }
  using Clock = std::chrono::steady_clock;
  // A fixed end keeps a restarted wait from running longer than asked.
  const auto end = Clock::now() + duration;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(end - Clock::now());
    if (left.count() <= 0) return true;
    timespec ts{time_t(left.count() / 1000000000), long(left.count() % 1000000000)};
    if (sigtimedwait(&watched_, nullptr, &ts) >= 0) return false;
    // EAGAIN means the time ran out. After EINTR, another signal's handler has run, and the loop
    // waits for the remainder.
    if (errno == EAGAIN) return true;
    if (errno != EINTR) return true;
  }
}

}  // namespace orvik
