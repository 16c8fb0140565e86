// Serves the simulator link (platform/sim_link_codec.h) on a Unix stream
// socket: one thread accepts, one thread per connection reads a frame,
// answers it and waits for the next. The daemon's threads each use their own
// connection, so requests from several threads are served at once.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "platform/sim_link_codec.h"
#include "sim/status.h"

namespace orvik::sim {

class SocketServer {
 public:
  using Handler = std::function<simlink::Reply(const simlink::Request&)>;

  SocketServer() = default;
  ~SocketServer() { Stop(); }
  SocketServer(const SocketServer&) = delete;
  SocketServer& operator=(const SocketServer&) = delete;

  // The socket appears at `path` only once it accepts connections.
  Status Start(const std::string& path, Handler handler);
  // Closes the socket and every connection and joins all threads.
  void Stop();

 private:
  struct Connection {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void AcceptLoop();
  void Serve(Connection* c);
  void ReapFinished();

  std::string path_;
  Handler handler_;
  int listen_ = -1;
  int wake_ = -1;
  std::thread acceptor_;
  std::mutex mu_;
  std::list<Connection> connections_;
  bool stopping_ = false;
};

}  // namespace orvik::sim
