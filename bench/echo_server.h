// The baseline for the request-rate benchmark: a single-threaded epoll
// server that reads frames of the management protocol and answers each with
// a frame of the size the daemon's reply has, doing nothing else.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace orvik::bench {

class EchoServer {
 public:
  // replyDataBytes: data bytes of each answer.
  explicit EchoServer(uint32_t replyDataBytes);
  ~EchoServer();
  uint16_t port() const { return port_; }

 private:
  void Run();
  uint32_t replyDataBytes_;
  int listenFd_ = -1;
  int stopFd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace orvik::bench
