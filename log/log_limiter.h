// One kind of log line that outside traffic can cause at will (a peer's
// malformed frames, refused connections): the first is logged as it is,
// the ones after it within the window are only counted, and each window
// that counted any ends with one summary line giving the count. So a flood
// costs a line per window, and no kind hides another's first line.
#pragma once

#include <chrono>
#include <cstdint>

#include "log/message_log.h"

namespace orvik {

class LogLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  // `summary` is a printf format with one %llu (the count) and one %lld
  // (the window in seconds).
  LogLimiter(MessageLog& log, int severity, const char* summary,
             std::chrono::seconds window = std::chrono::seconds(10))
      : log_(log), severity_(severity), summary_(summary), window_(window) {}

  // true: write this line now; false: it was counted.
  bool Admit(Clock::time_point now);
  // Writes the summary of a window that has ended; call it now and then
  // (the main loop does at every iteration).
  void Flush(Clock::time_point now);
  uint64_t total() const { return total_; }

 private:
  MessageLog& log_;
  int severity_;
  const char* summary_;
  std::chrono::seconds window_;
  bool open_ = false;  // a window runs
  Clock::time_point start_{};
  uint64_t counted_ = 0;
  uint64_t total_ = 0;
};

}  // namespace orvik
