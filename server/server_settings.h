// Settings of the protocol server, all read from "/etc/ClientPort.dat":
//
//   ClientPort=5554             port; the first line beginning "ClientPort" counts
//   ClientMaxConnections=1024   open client connections; more are closed at accept
//   ClientReservedForRoot=8     of those, kept for root peers
//   ClientMaxPerUser=256        open connections of one non-root owner (default:
//                               a quarter of ClientMaxConnections)
//   ClientMaxConnectsPerSecond=20 new connections a second of one non-root
//                               owner; more are closed at accept
//   ClientMaxRegistrations=4096 registered clients; the least recently used
//                               one is dropped for a new one
//   ClientGroup=NAME            loopback peers whose socket owner is in NAME are served
//   ClientAllow=192.0.2.0/24    remote peers in this IPv4 address or CIDR are served
//                               (several lines allowed)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvik {

inline constexpr uint16_t kDefaultClientPort = 5554;
inline constexpr int kDefaultMaxConnections = 1024;
inline constexpr int kDefaultReservedForRoot = 8;
inline constexpr int kDefaultMaxRegistrations = 4096;
// A console connects once per command; a script looping over consoles
// stays far below this, a connect flood far above.
inline constexpr int kDefaultMaxConnectsPerSecond = 20;
// Longer lines are ignored: no setting needs more.
inline constexpr size_t kMaxSettingsLine = 4096;

// An IPv4 network, address and mask in host byte order.
struct Ipv4Network {
  uint32_t address = 0;
  uint32_t mask = 0;
  bool Contains(uint32_t hostOrderAddress) const {
    return (hostOrderAddress & mask) == (address & mask);
  }
  bool operator==(const Ipv4Network&) const = default;
};

// "a.b.c.d" or "a.b.c.d/n" (0 <= n <= 32). false for anything else.
bool ParseIpv4Network(std::string_view text, Ipv4Network& out);

struct ServerSettings {
  uint16_t port = kDefaultClientPort;
  int maxConnections = kDefaultMaxConnections;
  int reservedForRoot = kDefaultReservedForRoot;
  int maxPerUser = 0;  // 0: a quarter of maxConnections
  int maxRegistrations = kDefaultMaxRegistrations;
  int maxConnectsPerSecond = kDefaultMaxConnectsPerSecond;
  std::string clientGroup;         // empty: only root on loopback
  std::vector<Ipv4Network> allow;  // remote peers admitted

  int MaxPerUser() const {
    return maxPerUser > 0 ? maxPerUser : (maxConnections / 4 > 0 ? maxConnections / 4 : 1);
  }
};

// `problems` receives one text per line that was ignored.
ServerSettings ParseServerSettings(std::string_view fileText, std::vector<std::string>* problems);
// A missing file gives the defaults; so does one that is not a regular file
// (a FIFO must not hold up the start), with the reason in `unreadable`.
ServerSettings LoadServerSettings(const std::string& path, std::vector<std::string>* problems,
                                  std::string* unreadable = nullptr);

}  // namespace orvik
