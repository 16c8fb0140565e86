#include "server/refusal_log.h"

#include <arpa/inet.h>

namespace orvik {

void RefusalLog::Refused(const sockaddr_in& peer, const char* reason,
                         std::chrono::steady_clock::time_point now) {
  if (!limiter_.Admit(now)) return;
  char address[INET_ADDRSTRLEN] = "?";
  ::inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
  log_.LogMessage("Orvik", __LINE__, SEVERITY_WARNING, "Client connection from %s refused: %s",
                  address, reason);
}

}  // namespace orvik
