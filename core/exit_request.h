// How the running daemon learns that it must end: SIGINT (read through a
// signalfd, so no work happens inside a signal handler) or a request from
// one of its own threads (memory exhaustion). The main loop waits on fd().
#pragma once

#include <atomic>

namespace orvik {

class ExitRequest {
 public:
  // Blocks SIGINT in the calling thread (call before any other thread is
  // started, so every thread inherits the mask) and opens the descriptors.
  ExitRequest();
  ~ExitRequest();
  ExitRequest(const ExitRequest&) = delete;
  ExitRequest& operator=(const ExitRequest&) = delete;

  bool ok() const { return signalFd_ >= 0 && eventFd_ >= 0; }
  // Descriptors that become readable when an exit is requested.
  int signalFd() const { return signalFd_; }
  int eventFd() const { return eventFd_; }

  // From any thread.
  void Request(int status);
  // Non-blocking: true when an exit is pending; status is set then.
  bool Pending(int& status);

  static constexpr int kInterruptStatus = 2;

 private:
  int signalFd_ = -1;
  int eventFd_ = -1;
  std::atomic<int> status_{-1};
};

}  // namespace orvik
