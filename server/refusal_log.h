// One WARNING line per refused connection, rate-limited (LogLimiter), so a
// connection flood cannot flood the log.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>

#include "log/log_limiter.h"
#include "log/message_log.h"

namespace orvik {

class RefusalLog {
 public:
  explicit RefusalLog(MessageLog& log, std::chrono::seconds window = std::chrono::seconds(10))
      : log_(log),
        limiter_(log, SEVERITY_WARNING, "%llu more client connections refused in the last %lld s",
                 window) {}

  void Refused(const sockaddr_in& peer, const char* reason,
               std::chrono::steady_clock::time_point now);
  // Counted, never logged: a peer that had gone before it could be judged.
  void Dropped() { ++silent_; }
  void Flush(std::chrono::steady_clock::time_point now) { limiter_.Flush(now); }
  uint64_t refusals() const { return limiter_.total() + silent_; }

 private:
  MessageLog& log_;
  LogLimiter limiter_;
  uint64_t silent_ = 0;
};

}  // namespace orvik
