// Protected mode: which peers the server serves. The protocol carries no
// credentials and its requests rewrite the RAID configuration, so by default
// only loopback peers whose socket belongs to root are served; ClientGroup=
// admits loopback peers whose socket owner is in that group, and ClientAllow=
// admits remote addresses. Everyone else is closed right after accept.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/system_clock.h"
#include "server/server_settings.h"
#include "server/socket_owner.h"

namespace orvik {

enum class PeerVerdict {
  kRootOnLoopback,
  kGroupOnLoopback,
  kAllowedRemote,
  kRefusedOwnerUnknown,
  kRefusedOwnerNotPermitted,
  kRefusedRemote,
};

inline bool Admitted(PeerVerdict v) {
  return v == PeerVerdict::kRootOnLoopback || v == PeerVerdict::kGroupOnLoopback ||
         v == PeerVerdict::kAllowedRemote;
}
// Why a peer was refused, for the log.
const char* RefusalReason(PeerVerdict v);

// True when the user is in the group, as primary group or as a member.
using GroupCheck = std::function<bool(uid_t uid, const std::string& group)>;
bool UidInGroup(uid_t uid, const std::string& group);

inline bool IsLoopback(const sockaddr_in& a) { return (ntohl(a.sin_addr.s_addr) >> 24) == 127; }

class PeerPolicy {
 public:
  PeerPolicy(const ServerSettings& settings, SocketOwnerSource& owners,
             GroupCheck inGroup = UidInGroup, const TimeSource& clock = SystemClock())
      : group_(settings.clientGroup),
        allow_(settings.allow),
        owners_(owners),
        inGroup_(std::move(inGroup)),
        clock_(clock) {}

  // peer: the connection's remote end; local: the daemon's end of it.
  // `owner` receives the peer socket's owner when it was looked up.
  PeerVerdict Decide(const sockaddr_in& peer, const sockaddr_in& local, uid_t* owner = nullptr);

 private:
  // The group files are read once per owner and interval, not per connect.
  bool InGroup(uid_t uid);

  std::string group_;
  std::vector<Ipv4Network> allow_;
  SocketOwnerSource& owners_;
  GroupCheck inGroup_;
  const TimeSource& clock_;
  struct Membership {
    bool member = false;
    std::chrono::steady_clock::time_point checked{};
  };
  std::unordered_map<uid_t, Membership> members_;
};

}  // namespace orvik
