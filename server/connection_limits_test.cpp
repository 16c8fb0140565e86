// Idle connections of one admitted owner cannot lock everyone out: root
// keeps its reserved connections, other owners their share.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "server/main_loop.h"
#include "server/reply_builders.h"
#include "tests/harness/harness.h"
#include "tests/harness/manual_clock.h"

namespace orvik {
namespace {

class Answering final : public RequestHandler {
 public:
  bool HandleRequest(const Message&, Message& reply) override {
    ResetReply(reply);
    SetTextReply(reply, kReplySuccess, "ok");
    return true;
  }
  bool HandleInBatch(const Message& request, Message& reply, RememberedClient&) override {
    return HandleRequest(request, reply);
  }
};

// Loopback sockets whose port is listed belong to root, all others to an
// operator in the client group.
class PortOwners final : public SocketOwnerSource {
 public:
  // The peer's port arrives in network byte order and is converted, because rootPorts holds host
  // order as LocalPort returns it. The set is consulted at each call, so a port can still be added
  // after its socket has connected.
  std::optional<uid_t> OwnerOf(const sockaddr_in& peer, const sockaddr_in&) override {
    return rootPorts.count(ntohs(peer.sin_port)) ? uid_t(0) : uid_t(1000);
  }
  std::set<uint16_t> rootPorts;
};

struct Limits {
  const char* name;
  const char* file;
  size_t operatorHolds;
  const char* refusal;
};
void PrintTo(const Limits& l, std::ostream* os) { *os << l.name; }

class LimitsBed {
 protected:
  explicit LimitsBed(const char* file)
      : env_(EnvSettings{root_.path(), "", "", "file:" + root_ / "syslog"}),
        log_(env_),
        server_(log_, handler_, Settings(file), Options(owners_)),
        timer_(flags_, clock_),
        loop_(server_, timer_, MainLoopHooks{[] { return 1; }, nullptr, nullptr}) {
    EXPECT_EQ(server_.OpenListenSocket(), 0);
  }
  ~LimitsBed() {
    for (int fd : clients_) ::close(fd);
  }
  static ServerSettings Settings(const char* text) {
    ServerSettings s = ParseServerSettings(text, nullptr);
    s.port = 0;
    return s;
  }
  static ServerOptions Options(PortOwners& owners) {
    ServerOptions o;
    o.bindAddress = INADDR_LOOPBACK;
    o.owners = &owners;
    o.groupCheck = [](uid_t uid, const std::string& group) {
      return uid == 1000 && group == "ops";
    };
    return o;
  }
  int Connect() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(server_.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    clients_.push_back(fd);
    return fd;
  }
  static uint16_t LocalPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }
  // Iterations until every pending connect has been accepted or refused.
  void AcceptAll(size_t attempts) {
    for (size_t i = 0;
         i < 4 * attempts && server_.connectionCount() + server_.refusals() < attempts; ++i)
      loop_.RunOnce();
  }
  bool Answered(int fd) {
    MessageHeader h;
    h.functionCode = 106;
    uint8_t frame[kHeaderSize];
    EncodeHeader(h, frame);
    if (::send(fd, frame, sizeof frame, MSG_NOSIGNAL) != ssize_t(sizeof frame)) return false;
    std::string got;
    for (int i = 0; i < 20 && got.size() < kHeaderSize + 3; ++i) {
      loop_.RunOnce();
      char buf[256];
      ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) got.append(buf, size_t(n));
    }
    return got.size() == kHeaderSize + 3;
  }

  test::TempRoot root_;
  Env env_;
  MessageLog log_;
  DaemonFlags flags_;
  Answering handler_;
  PortOwners owners_;
  MessageServer server_;
  test::ManualClock clock_;  // stands still
  PollTimer timer_;
  MainLoop loop_;
  std::vector<int> clients_;
};

class ConnectionLimitsTest : public LimitsBed, public ::testing::TestWithParam<Limits> {
 protected:
  ConnectionLimitsTest() : LimitsBed(GetParam().file) {}
};

TEST_P(ConnectionLimitsTest, AnOperatorHoldingIdleConnectionsDoesNotLockRootOut) {
  constexpr size_t kAttempts = 1024;
  for (size_t i = 0; i < kAttempts; ++i) {
    Connect();
    // Connects block and the loop shares their thread, so they are accepted in batches of 64
    // instead of piling up 1,024 deep in the backlog.
    if (i % 64 == 63) AcceptAll(i + 1);
  }
  AcceptAll(kAttempts);
  EXPECT_EQ(server_.connectionCount(), GetParam().operatorHolds);
  // In the first case 1024 - 256 = 768 are refused, in the second 1024 - 1016 = 8.
  EXPECT_EQ(server_.refusals(), kAttempts - GetParam().operatorHolds);
  EXPECT_NE(test::ReadFile(root_ / "var/log/Orvik.log").find(GetParam().refusal),
            std::string::npos);

  int root = Connect();
  // The loop has not run since Connect, so the port is listed before the server can ask who owns
  // it.
  owners_.rootPorts.insert(LocalPort(root));
  AcceptAll(kAttempts + 1);
  EXPECT_EQ(server_.connectionCount(), GetParam().operatorHolds + 1) << "root got in";
  EXPECT_TRUE(Answered(root));
}

INSTANTIATE_TEST_SUITE_P(Limits, ConnectionLimitsTest,
                         ::testing::Values(
                             // A quarter of the 1,024 connections by default.
                             Limits{"CapPerOwner",
                                    "ClientGroup=ops\nClientMaxConnectsPerSecond=100000\n", 256,
                                    "refused: its owner holds ClientMaxPerUser connections"},
                             // With no cap per owner, the reserved connections still hold.
                             Limits{"ReservedForRoot",
                                    "ClientGroup=ops\nClientMaxPerUser=1024\n"
                                    "ClientMaxConnectsPerSecond=100000\n",
                                    1016, "refused: the connections left are reserved for root"}),
                         [](const auto& info) { return std::string(info.param.name); });

class ConnectChurnTest : public LimitsBed, public ::testing::Test {
 protected:
  ConnectChurnTest() : LimitsBed("ClientGroup=ops\n") {}
};

// An admitted operator connecting as fast as it can: root's request, ready
// together with the flood, is answered before the flood is all accepted,
// and the operator gets only its connects per second.
TEST_F(ConnectChurnTest, RootIsAnsweredBetweenTheAcceptsOfAnOperatorsFlood) {
  int root = Connect();
  owners_.rootPorts.insert(LocalPort(root));
  AcceptAll(1);
  ASSERT_EQ(server_.connectionCount(), 1u);
  constexpr size_t kFlood = 200;
  for (size_t i = 0; i < kFlood; ++i) Connect();
  MessageHeader h;
  h.functionCode = 106;
  uint8_t frame[kHeaderSize];
  EncodeHeader(h, frame);
  ASSERT_EQ(::send(root, frame, sizeof frame, MSG_NOSIGNAL), ssize_t(sizeof frame));
  pollfd p{root, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 0), 0);
  const MainLoop::Iteration& it = loop_.RunOnce();
  EXPECT_EQ(it.served.size(), 1u) << "root's connection, the only one open";
  EXPECT_GT(it.accepted, 0);
  EXPECT_LT(size_t(it.accepted), kFlood) << "the flood waits its turn";
  char reply[kHeaderSize + 3];
  EXPECT_EQ(::recv(root, reply, sizeof reply, MSG_DONTWAIT), ssize_t(sizeof reply));

  AcceptAll(kFlood + 1);
  EXPECT_EQ(server_.connectionCount(), 1u + 20u) << "20 connects a second by default";
  const std::string log = test::ReadFile(root_ / "var/log/Orvik.log");
  const std::string line =
      "refused: its owner connects more than ClientMaxConnectsPerSecond times a second";
  EXPECT_NE(log.find(line), std::string::npos);
  EXPECT_EQ(log.find(line), log.rfind(line)) << "logged once, then counted";
}

}  // namespace
}  // namespace orvik
