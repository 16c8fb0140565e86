// The daemon's one event loop, on the main thread: wait for client traffic
// until the poll timer is due, serve the ready clients in ascending
// descriptor order, accept a bounded number of waiting connections, then
// test the poll timer and run a poll cycle when it is due. Requests and
// poll cycles never overlap. Serving before accepting, and only a few
// accepts a pass, keeps a connect flood from starving the served clients.
#pragma once

#include <functional>
#include <vector>

#include "log/message_log.h"
#include "server/message_server.h"
#include "server/poll_timer.h"

namespace orvik {

struct MainLoopHooks {
  // The stored poll interval in seconds, read before every wait.
  std::function<int()> pollInterval;
  // One poll cycle; it waits for the first database build itself.
  std::function<void()> runPollCycle;
  // Tested when a wake descriptor was ready; true ends Run(). It must
  // consume whatever made a wake descriptor readable.
  std::function<bool()> stopRequested;
};

// Connections accepted (each with its owner looked up) in one pass at most.
inline constexpr int kAcceptsPerPass = 4;

class MainLoop {
 public:
  // `log` receives the warning about a poll interval the next start rejects.
  MainLoop(MessageServer& server, PollTimer& timer, MainLoopHooks hooks, MessageLog* log = nullptr);
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // A descriptor (a signalfd, an eventfd) whose readiness ends the wait so
  // that stopRequested is tested at once.
  void AddWakeDescriptor(int fd) { server_.AddWakeDescriptor(fd); }

  // What one iteration did, for tests and traces.
  struct Iteration {
    int accepted = 0;         // connections taken from the queue
    std::vector<int> served;  // client descriptors, in the order served
    bool polled = false;
    bool woken = false;       // a wake descriptor was ready
    int64_t waitedForMs = 0;  // the time-out the wait was given
  };
  // Valid until the next call.
  const Iteration& RunOnce();
  // Iterations until stopRequested or Stop().
  void Run();
  // From any thread: ends Run() after the current iteration.
  void Stop();
  // On the loop's thread: Stop() was called or stopRequested said so; once
  // true it stays true.
  bool StopRequested();

 private:
  int CurrentInterval();
  bool StopAfterWake(uint32_t wake);

  MessageServer& server_;
  PollTimer& timer_;
  MainLoopHooks hooks_;
  MessageLog* log_;
  int stopFd_ = -1;  // eventfd written by Stop()
  int stopIndex_ = -1;
  bool stopped_ = false;
  bool rejectedWarned_ = false;
  int warnedInterval_ = 0;
  ReadySet ready_;
  Iteration it_;
};

}  // namespace orvik
