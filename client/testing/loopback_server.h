// A whole protocol server in the test process: request front, registry,
// dispatcher with the stub groups, the main loop on its own thread and a
// poll cycle that only counts (and, when asked, tells the clients that the
// configuration changed). Listens on an ephemeral loopback port. On a
// manual clock the server's deadlines and poll timer move only when the
// test advances it.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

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
#include "tests/harness/manual_clock.h"

namespace orvik::test {

struct LoopbackServerOptions {
  std::string portFile;  // text of etc/ClientPort.dat (the port line is ignored)
  std::chrono::milliseconds frameDeadline{10000};
  bool databaseReady = true;
  bool start = true;  // false: listening, but the loop runs only after Start()
  uint32_t bindAddress = INADDR_LOOPBACK;
  bool manualClock = false;  // true: the server runs on clock(), moved by Advance
};

class LoopbackServer {
 public:
  explicit LoopbackServer(LoopbackServerOptions o = {})
      : env_(EnvSettings{root_.path(), "", "", "file:" + root_ / "syslog"}),
        log_(env_),
        tick_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        server_(log_, flags_, Settings(o.portFile), Options(o, clock_)) {
    flags_.databaseReady = o.databaseReady;
    groups_.AddTo(server_.dispatcher());
    server_.AddWakeDescriptor(tick_);
    // A tick only ends the wait, so the loop looks at the clock again.
    server_.SetHooks(MainLoopHooks{[] { return 1; }, [this] { PollCycle(); },
                                   [this] {
                                     uint64_t n;
                                     (void)!::read(tick_, &n, sizeof n);
                                     return false;
                                   }});
    open_ = server_.OpenListenSocket();
    if (o.start) Start();
  }
  ~LoopbackServer() {
    Stop();
    ::close(tick_);
  }

  void Start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { server_.Run(); });
  }
  void Stop() {
    server_.Stop();
    if (thread_.joinable()) thread_.join();
  }

  // The manual clock moves on and the loop wakes to look at it.
  void Advance(std::chrono::nanoseconds by) {
    clock_.Advance(by);
    const uint64_t one = 1;
    (void)!::write(tick_, &one, sizeof one);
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
  // On the server's clock.
  std::vector<SteadyTime> pollTimes() {
    std::lock_guard<std::mutex> l(mu_);
    return pollTimes_;
  }

 private:
  static ServerSettings Settings(const std::string& text) {
    ServerSettings s = ParseServerSettings(text, nullptr);
    s.port = 0;
    return s;
  }
  static ProtocolServerOptions Options(const LoopbackServerOptions& o, const TimeSource& manual) {
    ProtocolServerOptions p;
    if (o.manualClock) p.server.clock = &manual;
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
      pollTimes_.push_back(server_.server().clock().Monotonic());
    }
    ++pollCycles_;
  }

  TempRoot root_;
  Env env_;
  MessageLog log_;
  DaemonFlags flags_;
  StubGroups groups_;
  ManualClock clock_;
  int tick_;  // eventfd: Advance wakes the loop
  ProtocolServer server_;
  int open_ = -1;
  std::atomic<bool> changeNext_{false};
  std::atomic<int> pollCycles_{0};
  std::mutex mu_;
  std::vector<SteadyTime> pollTimes_;
  std::thread thread_;
};

}  // namespace orvik::test
