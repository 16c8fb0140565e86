/*
 * Finds which user owns the far end of a TCP connection. OwnerOf asks the kernel over netlink
 * first and reads /proc/net/tcp only when that path reports itself unavailable; a definite "no
 * owner" from netlink is final. Both paths search with the ends swapped, since the caller's peer
 * is the local end of the socket sought, and both pass their hit through HasOwner before giving
 * out a uid. The netlink descriptor and sequence number carry over between calls without a lock,
 * so calls on one object must not overlap.
 */
#include "server/socket_owner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace orvik {
namespace {

// Kernel socket states without an owner of their own.
constexpr int kStateSynRecv = 3;
constexpr int kStateTimeWait = 6;
constexpr int kStateNewSynRecv = 12;

// Only a socket some process still holds (it has an inode) has an owner. A
// closed one lingers as a time-wait entry, reported with uid 0 and, in its
// FIN_WAIT2 stage, with that state rather than TIME_WAIT.
bool HasOwner(int state, unsigned long inode) {
  return inode != 0 && state != kStateSynRecv && state != kStateTimeWait &&
         state != kStateNewSynRecv;
}

// /proc/net/tcp prints the address word as the raw network-order value
// read natively, and the port in host order.
bool ParseEndpoint(std::string_view text, uint32_t& rawAddress, uint16_t& port) {
  size_t colon = text.find(':');
  // Eight hex digits, a colon and four more make 13 characters; anything else, such as a longer
  // IPv6 address, is turned down. The outputs are written only once both halves have parsed.
  if (colon != 8 || text.size() != 13) return false;
  char* end = nullptr;
  std::string a(text.substr(0, 8)), p(text.substr(9, 4));
  unsigned long av = std::strtoul(a.c_str(), &end, 16);
  if (*end) return false;
  unsigned long pv = std::strtoul(p.c_str(), &end, 16);
  if (*end) return false;
  // No byte swap: 0100007F, printed on a little-endian host, becomes the integer whose bytes in
  // memory are 127, 0, 0, 1, just as in s_addr.
  rawAddress = uint32_t(av);
  port = uint16_t(pv);
  return true;
}

}  // namespace

std::optional<uid_t> FindOwnerInTcpTable(std::string_view table, const sockaddr_in& peer,
                                         const sockaddr_in& local) {
  std::istringstream in{std::string(table)};
  std::string line;
  std::getline(in, line);  // column titles
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string slot, localText, remoteText, stateText, queues, timer, retransmits, uidText,
        timeoutText, inodeText;
    // Splitting on blanks keeps the pairs joined by a colon (both queues, timer and expiry) as one
    // word each, which makes uid the eighth word and inode the tenth. A line with fewer than ten
    // is skipped.
    if (!(f >> slot >> localText >> remoteText >> stateText >> queues >> timer >> retransmits >>
          uidText >> timeoutText >> inodeText))
      continue;
    uint32_t la, ra;
    uint16_t lp, rp;
    if (!ParseEndpoint(localText, la, lp) || !ParseEndpoint(remoteText, ra, rp)) continue;
    // Addresses compare as raw words, but the caller's ports are in network order and need ntohs:
    // 9C40 in the table is port 40000.
    if (la != peer.sin_addr.s_addr || lp != ntohs(peer.sin_port) || ra != local.sin_addr.s_addr ||
        rp != ntohs(local.sin_port))
      continue;
    char* end = nullptr;
    long state = std::strtol(stateText.c_str(), &end, 16);
    // From here the row is the right one, so an unreadable field ends the search without an owner
    // instead of moving on to other rows. State is hexadecimal; inode and uid are decimal.
    if (*end) return std::nullopt;
    unsigned long inode = std::strtoul(inodeText.c_str(), &end, 10);
    if (*end || !HasOwner(int(state), inode)) return std::nullopt;
    unsigned long uid = std::strtoul(uidText.c_str(), &end, 10);
    if (*end) return std::nullopt;
    return uid_t(uid);
  }
  return std::nullopt;
}

static int OpenDiagnostics() {
  return ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG);
}

// A failed open is tolerated: the negative descriptor makes OwnerByNetlink try again on its next
// call.
KernelSocketOwners::KernelSocketOwners() : netlinkFd_(OpenDiagnostics()) {}

KernelSocketOwners::~KernelSocketOwners() {
  if (netlinkFd_ >= 0) ::close(netlinkFd_);
}

std::optional<uid_t> KernelSocketOwners::OwnerOf(const sockaddr_in& peer,
                                                 const sockaddr_in& local) {
  bool unavailable = false;
  std::optional<uid_t> uid = OwnerByNetlink(peer, local, &unavailable);
  if (uid || !unavailable) return uid;
  return OwnerByProcTable(peer, local);
}

std::optional<uid_t> KernelSocketOwners::OwnerByNetlink(const sockaddr_in& peer,
                                                        const sockaddr_in& local,
                                                        bool* unavailable) {
  *unavailable = false;
  if (netlinkFd_ < 0) {
    netlinkFd_ = OpenDiagnostics();
    if (netlinkFd_ < 0) {
      *unavailable = true;
      return std::nullopt;
    }
  }
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;  // one socket, not a dump
  message.header.nlmsg_seq = ++sequence_;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  // No state is ruled out in the request; HasOwner judges the one that comes back.
  message.request.idiag_states = ~0u;
  // The socket looked for has the peer as its local end.
  message.request.id.idiag_sport = peer.sin_port;
  message.request.id.idiag_dport = local.sin_port;
  message.request.id.idiag_src[0] = peer.sin_addr.s_addr;
  message.request.id.idiag_dst[0] = local.sin_addr.s_addr;
  // Without a cookie the kernel matches on addresses and ports alone.
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = ::sendto(netlinkFd_, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                    sizeof kernel);
  } while (sent < 0 && errno == EINTR);
  if (sent != ssize_t(sizeof message)) {
    ::close(netlinkFd_);
    // Dropping the descriptor makes the next call start with a fresh socket, while this one is
    // left to the table.
    netlinkFd_ = -1;
    *unavailable = true;
    return std::nullopt;
  }
  // The kernel answers within the send; anything older than our sequence
  // number is a left-over and is skipped.
  alignas(nlmsghdr) uint8_t buffer[8192];
  // At most eight receives, so a queue of stale replies cannot hold the caller; an interrupted
  // receive uses up a round too. Running out of rounds or data counts as unavailable.
  for (int round = 0; round < 8; ++round) {
    ssize_t n = ::recv(netlinkFd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size_t left = size_t(n);
    for (nlmsghdr* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left);
         h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_seq != sequence_) continue;
      if (h->nlmsg_type == NLMSG_ERROR) {
        // ENOENT: no such socket, or no diagnostics for this family; the
        // table decides.
        *unavailable = true;
        return std::nullopt;
      }
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
          h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        continue;
      const inet_diag_msg* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      // The kernel's lookup can fall back to a socket listening on the port, whose owner need not
      // be the connection's, so all four endpoint values are compared again. A mismatch leaves
      // unavailable false, and the table is not consulted.
      if (m->id.idiag_sport != peer.sin_port || m->id.idiag_src[0] != peer.sin_addr.s_addr ||
          m->id.idiag_dport != local.sin_port || m->id.idiag_dst[0] != local.sin_addr.s_addr)
        return std::nullopt;
      if (!HasOwner(m->idiag_state, m->idiag_inode)) return std::nullopt;
      return uid_t(m->idiag_uid);
    }
  }
  *unavailable = true;
  return std::nullopt;
}

std::optional<uid_t> KernelSocketOwners::OwnerByProcTable(const sockaddr_in& peer,
                                                          const sockaddr_in& local) {
  std::ifstream in("/proc/net/tcp");
  if (!in) return std::nullopt;
  std::stringstream text;
  // The table is copied whole before parsing; a file that cannot be opened gives the same empty
  // result as a missing row.
  text << in.rdbuf();
  return FindOwnerInTcpTable(text.str(), peer, local);
}

}  // namespace orvik
