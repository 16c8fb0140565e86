// A whole protocol server in the test process: request front, registry,
// dispatcher with the stub groups, the main loop on its own thread and a
// poll cycle that only counts (and, when asked, tells the clients that the
// configuration changed). Listens on an ephemeral loopback port.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log/message_log.h"
#include "server/protocol_server.h"
#include "server/testing/stub_groups.h"
#include "tests/harness/harness.h"

namespace orvik::test {

struct LoopbackServerOptions {
  std::string portFile;  // text of etc/ClientPort.dat (the port line is ignored)
  std::chrono::milliseconds frameDeadline{10000};
  bool databaseReady = true;
  bool start = true;  // false: listening, but the loop runs only after Start()
  uint32_t bindAddress = INADDR_LOOPBACK;
};

class LoopbackServer {
 public:
  explicit LoopbackServer(LoopbackServerOptions o = {})
      : env_(EnvSettings{root_.path(), "", "", "file:" + root_ / "syslog"}),
        log_(env_),
        server_(log_, flags_, Settings(o.portFile), Options(o)) {
    flags_.databaseReady = o.databaseReady;
    groups_.AddTo(server_.dispatcher());
    server_.SetHooks(MainLoopHooks{[] { return 1; }, [this] { PollCycle(); }, nullptr});
    open_ = server_.OpenListenSocket();
    if (o.start) Start();
  }
  ~LoopbackServer() { Stop(); }

  void Start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { server_.Run(); });
  }
  void Stop() {
    server_.Stop();
    if (thread_.joinable()) thread_.join();
  }

  int openResult() const { return open_; }
  uint16_t port() const { return server_.port(); }
  DaemonFlags& flags() { return flags_; }
  // Only once stopped (the registry belongs to the loop's thread).
  ClientRegistry& registry() { return server_.registry(); }
  std::string LogText() const { return ReadFile(root_ / "var/log/Orvik.log"); }

  // The next poll cycle (run at once) saw a configuration change.
  void ChangeAtNextPoll() {
    changeNext_ = true;
    flags_.pollNow = true;
  }
  int pollCycles() const { return pollCycles_.load(); }
  std::vector<std::chrono::steady_clock::time_point> pollTimes() {
    std::lock_guard<std::mutex> l(mu_);
    return pollTimes_;
  }

 private:
  static ServerSettings Settings(const std::string& text) {
    ServerSettings s = ParseServerSettings(text, nullptr);
    s.port = 0;
    return s;
  }
  static ProtocolServerOptions Options(const LoopbackServerOptions& o) {
    ProtocolServerOptions p;
    p.server.bindAddress = o.bindAddress;
    p.server.frameDeadline = o.frameDeadline;
    p.dispatcher.readyCheckPeriod = std::chrono::milliseconds(5);
    return p;
  }
  void PollCycle() {
    if (changeNext_.exchange(false)) {
      flags_.configChanged = true;
      server_.registry().MarkClientsChanged();
    }
    {
      std::lock_guard<std::mutex> l(mu_);
      pollTimes_.push_back(std::chrono::steady_clock::now());
    }
    ++pollCycles_;
  }

  TempRoot root_;
  Env env_;
  MessageLog log_;
  DaemonFlags flags_;
  StubGroups groups_;
  ProtocolServer server_;
  int open_ = -1;
  std::atomic<bool> changeNext_{false};
  std::atomic<int> pollCycles_{0};
  std::mutex mu_;
  std::vector<std::chrono::steady_clock::time_point> pollTimes_;
  std::thread thread_;
};

}  // namespace orvik::test
