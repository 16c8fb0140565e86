// Who owns the socket at the other end of a loopback connection. TCP carries
// no credentials, so the owner is read from the kernel's socket table: an
// exact lookup through the socket-diagnostics netlink interface, and the
// uid column of /proc/net/tcp when that interface is not there.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <optional>
#include <string_view>

namespace orvik {

class SocketOwnerSource {
 public:
  virtual ~SocketOwnerSource() = default;
  // The uid owning the full socket whose local end is `peer` and remote end
  // `local` (the daemon's side of the connection); nullopt when there is no
  // such socket any more. A socket that has already closed (time-wait) has
  // no owner: the kernel reports uid 0 for it, which must not pass for root.
  virtual std::optional<uid_t> OwnerOf(const sockaddr_in& peer, const sockaddr_in& local) = 0;
};

class KernelSocketOwners final : public SocketOwnerSource {
 public:
  // Opens the diagnostics socket now, so lookups need no descriptor when
  // descriptors run short.
  KernelSocketOwners();
  ~KernelSocketOwners() override;
  KernelSocketOwners(const KernelSocketOwners&) = delete;
  KernelSocketOwners& operator=(const KernelSocketOwners&) = delete;

  std::optional<uid_t> OwnerOf(const sockaddr_in& peer, const sockaddr_in& local) override;

  // Only the diagnostics lookup, or only the table: for tests.
  std::optional<uid_t> OwnerByNetlink(const sockaddr_in& peer, const sockaddr_in& local,
                                      bool* unavailable);
  std::optional<uid_t> OwnerByProcTable(const sockaddr_in& peer, const sockaddr_in& local);

 private:
  int netlinkFd_;
  uint32_t sequence_ = 0;
};

// Finds the row of a /proc/net/tcp text whose local address is `peer` and
// remote address `local`, skipping rows that are not full sockets; its uid.
std::optional<uid_t> FindOwnerInTcpTable(std::string_view table, const sockaddr_in& peer,
                                         const sockaddr_in& local);

}  // namespace orvik
