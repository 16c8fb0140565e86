// Protected mode against an in-process server: a loopback client running as
// an unprivileged user (a forked child that drops to nobody) is refused by
// default and admitted with ClientGroup=.
#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "client/protocol_client.h"
#include "client/testing/loopback_server.h"
#include "server/request_front.h"

namespace orvik {
namespace {

using namespace std::chrono_literals;

// These travel as exit statuses through _exit and WEXITSTATUS, so they must stay within 0 to 255.
// RunChild's -1 lies outside that range.
enum ChildResult { kServed = 10, kClosed = 11, kTimedOut = 12, kFailed = 13, kSent = 14 };

// Filled in the parent before the fork, because the user and group lookups are library calls that
// the child must not make.
struct Identity {
  uid_t uid;
  gid_t gid;
  std::string groupName;
};

// Returns nothing unless the test runs as root, which the child needs to change its ids, and
// unless "nobody" exists with a non-zero uid and a named group. The tests then skip themselves.
std::optional<Identity> Unprivileged() {
  if (::geteuid() != 0) return std::nullopt;
  passwd* pw = ::getpwnam("nobody");
  if (!pw || pw->pw_uid == 0) return std::nullopt;
  group* gr = ::getgrgid(pw->pw_gid);
  if (!gr) return std::nullopt;
  return Identity{pw->pw_uid, pw->pw_gid, gr->gr_name};
}

// In the child only system calls run: the parent has threads.
[[noreturn]] void ChildMain(const Identity& who, uint16_t port, const Bytes& request,
                            bool closeAfterSend) {
  // The order matters: once the uid is dropped, the process may no longer change its groups.
  // Setting the real, effective and saved ids together leaves no way back to root.
  if (::setgroups(0, nullptr) != 0 || ::setresgid(who.gid, who.gid, who.gid) != 0 ||
      ::setresuid(who.uid, who.uid, who.uid) != 0)
    ::_exit(kFailed);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(kFailed);
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
    ::_exit(kFailed);
  // Exiting closes the socket, so the request is left behind on a connection whose peer is gone.
  if (closeAfterSend) ::_exit(kSent);
  uint8_t reply[kHeaderSize];
  size_t have = 0;
  while (have < sizeof reply) {
    pollfd p{fd, POLLIN, 0};
    // Each wait is limited to 5 seconds, below the 10 seconds RunChild allows, so a silent server
    // normally shows up as kTimedOut and not as a killed child.
    if (::poll(&p, 1, 5000) <= 0) ::_exit(kTimedOut);
    ssize_t n = ::recv(fd, reply + have, sizeof reply - have, 0);
    // A reset counts as closed as well, since a server that closes with unread data may cause one.
    if (n <= 0) ::_exit(kClosed);
    have += size_t(n);
  }
  ::_exit(LoadU32(reply + 36) == 0 ? kServed : kFailed);
}

int RunChild(const Identity& who, uint16_t port, bool closeAfterSend = false) {
  ProtocolClient builder(77, ClientId{});
  Bytes request;
  // The request is encoded before the fork because this allocates memory, and another thread could
  // hold the allocator's lock at that moment. The builder never connects.
  AppendMessage(builder.MakeRequest(kRegisterClient), request);
  pid_t pid = ::fork();
  if (pid == 0) ChildMain(who, port, request, closeAfterSend);
  int status = 0;
  // Polling with WNOHANG keeps a stuck child from hanging the test; after 10 seconds it is killed
  // and reaped.
  bool exited = test::WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 10000ms);
  if (!exited) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ProtectedMode, UnprivilegedLoopbackClientIsRefused) {
  std::optional<Identity> who = Unprivileged();
  if (!who) GTEST_SKIP() << "needs root and a nobody user";
  test::LoopbackServer server;
  EXPECT_EQ(RunChild(*who, server.port()), kClosed);
  // The server logs from its own thread, so the line may appear after the child has already seen
  // the close.
  EXPECT_TRUE(test::WaitFor([&] {
    return server.LogText().find(
               "refused: the peer socket does not belong to root or the client group") !=
           std::string::npos;
  }));
  // Root on loopback is still served.
  ProtocolClient root(1, ClientId{});
  ASSERT_EQ(root.Connect("127.0.0.1", server.port()), ClientStatus::kOk);
  int32_t status = -1;
  ASSERT_EQ(root.Register(status, 2000ms), ClientStatus::kOk);
  EXPECT_EQ(status, 0);
}

TEST(ProtectedMode, ClientGroupAdmitsTheUnprivilegedClient) {
  std::optional<Identity> who = Unprivileged();
  if (!who) GTEST_SKIP() << "needs root and a nobody user";
  test::LoopbackServerOptions o;
  // The child keeps this group as its gid, though it drops its supplementary groups.
  o.portFile = "ClientGroup=" + who->groupName + "\n";
  test::LoopbackServer server(o);
  EXPECT_EQ(RunChild(*who, server.port()), kServed);
}

// A peer that sends its requests and closes before the accept leaves a
// socket that the kernel reports with uid 0; it must not pass for root. A
// peer gone before it could be judged is no warning either.
TEST(ProtectedMode, PeerThatClosedBeforeTheAcceptIsRefusedWithoutAWarning) {
  std::optional<Identity> who = Unprivileged();
  if (!who) GTEST_SKIP() << "needs root and a nobody user";
  test::LoopbackServerOptions o;
  o.start = false;
  test::LoopbackServer server(o);
  ASSERT_EQ(RunChild(*who, server.port(), /*closeAfterSend=*/true), kSent);
  server.Start();
  // The accept comes in the first iteration, before the first poll cycle's.
  EXPECT_TRUE(test::WaitFor([&] { return server.pollCycles() >= 2; }));
  server.Stop();
  EXPECT_EQ(server.registry().size(), 0u) << "its register request was carried out";
  EXPECT_EQ(server.LogText().find("cannot be found"), std::string::npos) << server.LogText();
}

}  // namespace
}  // namespace orvik
