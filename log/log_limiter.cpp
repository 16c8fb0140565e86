/*
 * Decides whether a log line is written or counted, with an elapsed window settled first, so a
 * late line is judged against the current state.
 */
#include "log/log_limiter.h"

namespace orvik {

bool LogLimiter::Admit(Clock::time_point now) {
  ++total_;
  Flush(now);
  if (open_) {
    ++counted_;
    return false;
  }
  open_ = true;
  start_ = now;
  return true;
}

void LogLimiter::Flush(Clock::time_point now) {
  if (!open_ || now - start_ < window_) return;
  if (counted_ == 0) {
    open_ = false;
    return;
  }
  // Lines were counted, so another window starts at once: after a summary at 10 s, a line at 12 s
  // is counted, not admitted. A window must pass without a counted line before the limiter closes.
  log_.LogMessage("Orvik", __LINE__, severity_, summary_, static_cast<unsigned long long>(counted_),
                  static_cast<long long>(window_.count()));
  counted_ = 0;
  start_ = now;
}

}  // namespace orvik
