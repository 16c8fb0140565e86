/*
 * Checks the verdicts of PeerPolicy against a fake owner table and a fake group check, so that
 * those cases depend neither on real sockets nor on system accounts. Each table case parses its
 * own settings text and builds a fresh policy, while the owner table is shared. Only the last test
 * reads the real user and group databases.
 */
#include "server/peer_policy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

namespace orvik {
namespace {

// Takes the port in host order and stores it in network order, as a real socket address would have
// it.
sockaddr_in Address(const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

// Stands in for the socket table: the peer's port alone selects the owner, and a port that is not
// in the map has no known owner. The lookup count lets a test prove that no owner was asked for.
class FakeOwners final : public SocketOwnerSource {
 public:
  std::optional<uid_t> OwnerOf(const sockaddr_in& peer, const sockaddr_in&) override {
    ++lookups;
    auto it = owners.find(ntohs(peer.sin_port));
    if (it == owners.end()) return std::nullopt;
    return it->second;
  }
  std::map<uint16_t, uid_t> owners;  // by peer port
  int lookups = 0;
};

TEST(PeerPolicy, Table) {
  FakeOwners owners;
  // Port 1000 belongs to root, 1001 to uid 1000, which the lambda below puts in group orvik, and
  // 1002 to uid 1001, which is in no group. Port 1999 is left out to produce the unknown owner.
  owners.owners = {{1000, 0}, {1001, 1000}, {1002, 1001}};
  auto inGroup = [](uid_t uid, const std::string& group) {
    return group == "orvik" && uid == 1000;
  };
  const sockaddr_in local = Address("127.0.0.1", 5554);
  struct Case {
    const char* settings;
    const char* ip;
    uint16_t port;
    PeerVerdict verdict;
  } cases[] = {
      {"", "127.0.0.1", 1000, PeerVerdict::kRootOnLoopback},
      {"", "127.3.4.5", 1000, PeerVerdict::kRootOnLoopback},
      {"", "127.0.0.1", 1001, PeerVerdict::kRefusedOwnerNotPermitted},
      {"", "127.0.0.1", 1999, PeerVerdict::kRefusedOwnerUnknown},
      {"ClientGroup=orvik\n", "127.0.0.1", 1001, PeerVerdict::kGroupOnLoopback},
      {"ClientGroup=orvik\n", "127.0.0.1", 1002, PeerVerdict::kRefusedOwnerNotPermitted},
      {"ClientGroup=other\n", "127.0.0.1", 1001, PeerVerdict::kRefusedOwnerNotPermitted},
      // An allowed address range does not stand in for the owner on loopback.
      {"ClientAllow=127.0.0.0/8\n", "127.0.0.1", 1001, PeerVerdict::kRefusedOwnerNotPermitted},
      {"", "192.0.2.10", 1000, PeerVerdict::kRefusedRemote},
      {"ClientAllow=192.0.2.0/24\n", "192.0.2.10", 1000, PeerVerdict::kAllowedRemote},
      {"ClientAllow=192.0.2.0/24\n", "192.0.3.10", 1000, PeerVerdict::kRefusedRemote},
      {"ClientAllow=10.0.0.1\nClientAllow=192.0.2.10\n", "192.0.2.10", 1,
       PeerVerdict::kAllowedRemote},
  };
  for (const Case& c : cases) {
    PeerPolicy policy(ParseServerSettings(c.settings, nullptr), owners, inGroup);
    EXPECT_EQ(policy.Decide(Address(c.ip, c.port), local), c.verdict)
        << c.settings << " " << c.ip << ":" << c.port;
  }
}

TEST(PeerPolicy, RemotePeersAreNotLookedUp) {
  FakeOwners owners;
  // Both the allow list and the group check would admit anybody, so the verdict shows which rule
  // decided and the zero count below shows that the owner was never consulted.
  PeerPolicy policy(ParseServerSettings("ClientAllow=0.0.0.0/0\n", nullptr), owners,
                    [](uid_t, const std::string&) { return true; });
  EXPECT_EQ(policy.Decide(Address("198.51.100.1", 9), Address("198.51.100.2", 5554)),
            PeerVerdict::kAllowedRemote);
  EXPECT_EQ(owners.lookups, 0);
}

TEST(PeerPolicy, GroupMembershipFromTheSystemDatabase) {
  // nobody's primary group on Debian-like systems; skip where it differs.
  if (!UidInGroup(65534, "nogroup")) GTEST_SKIP() << "no nobody/nogroup pair";
  EXPECT_FALSE(UidInGroup(65534, "root"));
  // A group that does not exist must give false, just like a group the user is not in.
  EXPECT_FALSE(UidInGroup(65534, "no-such-group-here"));
  EXPECT_TRUE(UidInGroup(0, "root"));
}

}  // namespace
}  // namespace orvik
