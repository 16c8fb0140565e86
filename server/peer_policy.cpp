/*
 * Decides whether a new peer is served. A remote address is matched against the allowed networks
 * alone; a loopback peer is judged by the uid that owns its socket, root first, then membership of
 * the configured group. Membership answers are remembered per uid for a short time, so a decision
 * can change the policy's state.
 */
#include "server/peer_policy.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace orvik {

const char* RefusalReason(PeerVerdict v) {
  switch (v) {
    case PeerVerdict::kRefusedOwnerUnknown:
      return "the owner of the peer socket cannot be found";
    case PeerVerdict::kRefusedOwnerNotPermitted:
      return "the peer socket does not belong to root or the client group";
    case PeerVerdict::kRefusedRemote:
      return "the address is not allowed by a ClientAllow line";
    default:
      return "admitted";
  }
}

bool UidInGroup(uid_t uid, const std::string& groupName) {
  if (groupName.empty()) return false;
  long hint = ::sysconf(_SC_GETGR_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? size_t(hint) : 16384);
  struct group g;
  struct group* found = nullptr;
  int rc;
  // sysconf gives only a starting size, or -1 for none. ERANGE doubles the buffer until it reaches
  // 16 MiB, ten doublings from 16384.
  while ((rc = ::getgrnam_r(groupName.c_str(), &g, buffer.data(), buffer.size(), &found)) ==
             ERANGE &&
         buffer.size() < (1u << 24))
    buffer.resize(buffer.size() * 2);
  if (rc != 0 || !found) return false;
  const gid_t gid = g.gr_gid;
  std::vector<std::string> members;
  for (char** m = g.gr_mem; m && *m; ++m) members.emplace_back(*m);

  hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> pwBuffer(hint > 0 ? size_t(hint) : 16384);
  struct passwd pw;
  struct passwd* user = nullptr;
  while ((rc = ::getpwuid_r(uid, &pw, pwBuffer.data(), pwBuffer.size(), &user)) == ERANGE &&
         pwBuffer.size() < (1u << 24))
    pwBuffer.resize(pwBuffer.size() * 2);
  if (rc != 0 || !user) return false;
  // The group's member list commonly omits users who have it as their primary group, so the gid is
  // compared too.
  if (pw.pw_gid == gid) return true;
  for (const std::string& m : members)
    if (m == pw.pw_name) return true;
  return false;
}

namespace {
constexpr auto kMembershipKept = std::chrono::seconds(10);
constexpr size_t kMembershipsKept = 1024;
}  // namespace

bool PeerPolicy::InGroup(uid_t uid) {
  const SteadyTime now = clock_.Monotonic();
  auto it = members_.find(uid);
  // A "no" is kept like a "yes": an answer from 0 s still holds at 9.9 s and is looked up again at
  // 10 s.
  if (it != members_.end() && now - it->second.checked < kMembershipKept) return it->second.member;
  // Bounds the map at 1024 uids; clearing it costs only new lookups.
  if (members_.size() >= kMembershipsKept) members_.clear();
  const bool member = inGroup_(uid, group_);
  members_[uid] = {member, now};
  return member;
}

PeerVerdict PeerPolicy::Decide(const sockaddr_in& peer, const sockaddr_in& local, uid_t* ownerOut) {
  if (!IsLoopback(peer)) {
    const uint32_t address = ntohl(peer.sin_addr.s_addr);
    for (const Ipv4Network& n : allow_)
      if (n.Contains(address)) return PeerVerdict::kAllowedRemote;
    return PeerVerdict::kRefusedRemote;
  }
  std::optional<uid_t> owner = owners_.OwnerOf(peer, local);
  if (!owner) return PeerVerdict::kRefusedOwnerUnknown;
  // Set before the verdict, so the caller also learns the uid of a refused owner; remote peers and
  // unknown owners leave it untouched.
  if (ownerOut) *ownerOut = *owner;
  if (*owner == 0) return PeerVerdict::kRootOnLoopback;
  if (!group_.empty() && inGroup_ && InGroup(*owner)) return PeerVerdict::kGroupOnLoopback;
  return PeerVerdict::kRefusedOwnerNotPermitted;
}

}  // namespace orvik
