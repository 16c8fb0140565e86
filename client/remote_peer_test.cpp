// A remote peer, for real: the server and the client each sit in a network
// namespace this test creates, joined by a veth pair with documentation
// addresses (192.0.2.0/24). The machine's own namespace gets no address and
// no traffic; both namespaces are removed even when the test fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <thread>

#include "client/protocol_client.h"
#include "client/testing/loopback_server.h"

namespace orvik {
namespace {

using namespace std::chrono_literals;

std::string IpProgram() {
  for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
    if (::access(p, X_OK) == 0) return p;
  return "ip";
}

bool Ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {IpProgram()};
  argv.insert(argv.end(), args.begin(), args.end());
  return test::RunProgram(argv, {}, 10000ms).status == 0;
}

class NamespacePair {
 public:
  NamespacePair() {
    const std::string tag = "orvik-t" + std::to_string(::getpid());
    server_ = tag + "-srv";
    client_ = tag + "-cli";
    if (::geteuid() != 0) return;
    if (!Ip({"netns", "add", server_})) return;
    created_.push_back(server_);
    if (!Ip({"netns", "add", client_})) return;
    created_.push_back(client_);
    ready_ = Ip({"-n", server_, "link", "add", "vs", "type", "veth", "peer", "name", "vc", "netns",
                 client_}) &&
             Ip({"-n", server_, "addr", "add", "192.0.2.1/24", "dev", "vs"}) &&
             Ip({"-n", client_, "addr", "add", "192.0.2.2/24", "dev", "vc"}) &&
             Ip({"-n", server_, "link", "set", "vs", "up"}) &&
             Ip({"-n", client_, "link", "set", "vc", "up"}) &&
             Ip({"-n", server_, "link", "set", "lo", "up"}) &&
             Ip({"-n", client_, "link", "set", "lo", "up"});
  }
  ~NamespacePair() {
    for (const std::string& name : created_) Ip({"netns", "del", name});
  }
  bool ready() const { return ready_; }

  // Runs fn on a thread that has entered the namespace.
  bool RunIn(bool serverSide, const std::function<void()>& fn) {
    std::string path = "/run/netns/" + (serverSide ? server_ : client_);
    bool entered = false;
    std::thread t([&] {
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return;
      entered = ::setns(fd, CLONE_NEWNET) == 0;
      ::close(fd);
      if (entered) fn();
    });
    t.join();
    return entered;
  }

 private:
  std::string server_, client_;
  std::vector<std::string> created_;
  bool ready_ = false;
};

// The server's sockets are made inside the server namespace; its loop
// thread needs nothing else from there for remote peers.
std::unique_ptr<test::LoopbackServer> ServerIn(NamespacePair& ns, const std::string& portFile) {
  std::unique_ptr<test::LoopbackServer> server;
  ns.RunIn(true, [&] {
    test::LoopbackServerOptions o;
    o.portFile = portFile;
    o.bindAddress = INADDR_ANY;
    server = std::make_unique<test::LoopbackServer>(o);
  });
  return server;
}

// Register from the client namespace; the reply status, or -1 when the
// server closed the connection without one.
int RegisterFromClientSide(NamespacePair& ns, uint16_t port) {
  int result = -2;
  ns.RunIn(false, [&] {
    ProtocolClient c(1, ClientId{});
    if (c.Connect("192.0.2.1", port, 3000ms) != ClientStatus::kOk) return;
    int32_t status = -1;
    ClientStatus s = c.Register(status, 3000ms);
    result = s == ClientStatus::kOk ? status : s == ClientStatus::kClosed ? -1 : -3;
  });
  return result;
}

TEST(RemotePeer, RefusedWithoutClientAllowAndAdmittedWithIt) {
  NamespacePair ns;
  if (!ns.ready()) GTEST_SKIP() << "needs root and network namespaces";
  {
    auto server = ServerIn(ns, "");
    ASSERT_TRUE(server);
    EXPECT_EQ(RegisterFromClientSide(ns, server->port()), -1);
    EXPECT_TRUE(test::WaitFor([&] {
      return server->LogText().find(
                 "Client connection from 192.0.2.2 refused: the address is "
                 "not allowed") != std::string::npos;
    }));
  }
  {
    auto server = ServerIn(ns, "ClientAllow=192.0.2.3\nClientAllow=192.0.2.0/30\n");
    ASSERT_TRUE(server);
    EXPECT_EQ(RegisterFromClientSide(ns, server->port()), 0);
  }
  {
    auto server = ServerIn(ns, "ClientAllow=192.0.2.128/25\n");
    ASSERT_TRUE(server);
    EXPECT_EQ(RegisterFromClientSide(ns, server->port()), -1) << "outside the allowed range";
  }
}

}  // namespace
}  // namespace orvik
