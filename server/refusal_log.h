// One WARNING line per refused connection, at most one per window, so a
// connection flood cannot flood the log; the next line tells how many were
// left out.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>

#include "log/message_log.h"

namespace orvik {

class RefusalLog {
 public:
  explicit RefusalLog(MessageLog& log, std::chrono::seconds window = std::chrono::seconds(10))
      : log_(log), window_(window) {}

  void Refused(const sockaddr_in& peer, const char* reason,
               std::chrono::steady_clock::time_point now);
  uint64_t refusals() const { return total_; }

 private:
  MessageLog& log_;
  std::chrono::seconds window_;
  std::chrono::steady_clock::time_point last_{};
  bool logged_ = false;
  uint64_t suppressed_ = 0;
  uint64_t total_ = 0;
};

}  // namespace orvik
