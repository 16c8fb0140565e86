/*
 * Counts refused connections and logs them at a limited rate, folding those held back into the
 * next line written.
 */
#include "server/refusal_log.h"

#include <arpa/inet.h>

namespace orvik {

void RefusalLog::Refused(const sockaddr_in& peer, const char* reason,
                         std::chrono::steady_clock::time_point now) {
  ++total_;
  // With a 10 s window, refusals at 0, 3, 9 and 10 s give lines at 0 and 10, the second reporting
  // 2 more. logged_ lets the first one through whatever last_ holds.
  if (logged_ && now - last_ < window_) {
    ++suppressed_;
    return;
  }
  char address[INET_ADDRSTRLEN] = "?";
  ::inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
  if (suppressed_ > 0)
    log_.LogMessage(
        "Orvik", __LINE__, SEVERITY_WARNING,
        "Client connection from %s refused: %s (%llu more refused since the last report)", address,
        reason, static_cast<unsigned long long>(suppressed_));
  else
    log_.LogMessage("Orvik", __LINE__, SEVERITY_WARNING, "Client connection from %s refused: %s",
                    address, reason);
  logged_ = true;
  last_ = now;
  suppressed_ = 0;
}

}  // namespace orvik
