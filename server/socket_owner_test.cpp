/*
 * Checks the owner lookup twice: against a fixed table text, where each row stands for one socket
 * state, and against a real loopback connection made inside the test process. The live test runs
 * each path alone and then OwnerOf, first with the client open and then after it has closed.
 */
#include "server/socket_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace orvik {
namespace {

sockaddr_in SocketAddress(const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

// Rows as the kernel prints them: address words are the network-order value
// read natively (127.0.0.1 is 0100007F here), ports in host order.
TEST(SocketOwner, TcpTableRows) {
  // 15B2 is port 5554, the daemon's side, and 9C40 to 9C45 are ports 40000 to 40005. Rows 0 and 1
  // are the daemon's own sockets with uid 0; row 1 has the ends the other way round, so a lookup
  // that mixed up peer and local would return 0 instead of 1000.
  const char* table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
      "inode\n"
      "   0: 00000000:15B2 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
      "11 1 0 100 0 0 10 0\n"
      "   1: 0100007F:15B2 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 "
      "12 1 0 20 4 30 10 -1\n"
      "   2: 0100007F:9C40 0100007F:15B2 01 00000000:00000000 00:00000000 00000000  1000        0 "
      "13 1 0 20 4 30 10 -1\n"
      "   3: 0100007F:9C41 0100007F:15B2 06 00000000:00000000 03:00001770 00000000     0        0 "
      "0 3 0\n"
      "   4: 0200007F:9C42 0100007F:15B2 08 00000000:00000000 00:00000000 00000000  1001        0 "
      "14 1 0 20 4 30 10 -1\n"
      "   5: 0100007F:9C44 0100007F:15B2 05 00000000:00000000 03:00001770 00000000     0        0 "
      "0 3 0\n"
      "   6: 0100007F:9C45 0100007F:15B2 04 00000000:00000000 01:00000020 00000000  1000        0 "
      "0 2 0\n";
  if (htonl(1) == 1) GTEST_SKIP() << "row literals are for little-endian hosts";
  const sockaddr_in local = SocketAddress("127.0.0.1", 5554);
  EXPECT_EQ(FindOwnerInTcpTable(table, SocketAddress("127.0.0.1", 40000), local), uid_t(1000));
  // Row 4 is in state 08 (close-wait) but still has inode 14, so its owner counts.
  EXPECT_EQ(FindOwnerInTcpTable(table, SocketAddress("127.0.0.2", 40002), local), uid_t(1001));
  EXPECT_EQ(FindOwnerInTcpTable(table, SocketAddress("127.0.0.1", 40001), local), std::nullopt)
      << "a time-wait row reports uid 0 and must not pass for root";
  // Port 40003 would be 9C43, which has no row.
  EXPECT_EQ(FindOwnerInTcpTable(table, SocketAddress("127.0.0.1", 40003), local), std::nullopt);
  EXPECT_EQ(FindOwnerInTcpTable(table, SocketAddress("127.0.0.1", 40004), local), std::nullopt)
      << "a closed socket in its FIN_WAIT2 stage has no owner either";
  EXPECT_EQ(FindOwnerInTcpTable(table, SocketAddress("127.0.0.1", 40005), local), std::nullopt)
      << "an orphaned socket (no inode) has no owner";
  // The first line is consumed as column titles, and the second has only two words, so it is
  // skipped before any field is parsed.
  EXPECT_EQ(FindOwnerInTcpTable("garbage\n 0: zz\n", SocketAddress("127.0.0.1", 40000), local),
            std::nullopt);
}

// A real loopback connection: both lookups find this process's uid for the
// client end, and nothing once that end has closed.
TEST(SocketOwner, LiveLookups) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 lets the kernel pick a free one; getsockname then puts the real port into the address
  // the client connects to.
  sockaddr_in a = SocketAddress("127.0.0.1", 0);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Both addresses are taken from the accepted socket, as a daemon would see them: accept fills in
  // the client's end and getsockname the server's.
  sockaddr_in peer{}, local{};
  len = sizeof peer;
  int server = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &len);
  ASSERT_GE(server, 0);
  len = sizeof local;
  ::getsockname(server, reinterpret_cast<sockaddr*>(&local), &len);

  KernelSocketOwners owners;
  bool unavailable = false;
  std::optional<uid_t> byNetlink = owners.OwnerByNetlink(peer, local, &unavailable);
  // Netlink diagnostics may be missing on the host, so its answer is checked only when it was
  // available; the table must work regardless.
  if (!unavailable) {
    EXPECT_EQ(byNetlink, ::geteuid());
  }
  EXPECT_EQ(owners.OwnerByProcTable(peer, local), ::geteuid());
  EXPECT_EQ(owners.OwnerOf(peer, local), ::geteuid());

  ::close(client);
  // Polls for up to five seconds, since the closed socket may take a moment to lose its owner. The
  // server end stays open meanwhile, so the client cannot get past FIN_WAIT2, the stage where a
  // closed socket is easily mistaken for one of root's.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (owners.OwnerOf(peer, local) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(owners.OwnerOf(peer, local), std::nullopt) << "a closed peer has no owner";
  EXPECT_EQ(owners.OwnerByProcTable(peer, local), std::nullopt);
  ::close(server);
  ::close(listener);
}

}  // namespace
}  // namespace orvik
