/*
 * Serves a Unix stream socket with one accepting thread and one thread per connection, which loops
 * from reading a frame through the handler to writing the reply. The accepting thread adds
 * connections and reaps finished ones; a connection's thread only marks itself done, and its
 * descriptor is closed after the join. mu_ guards the list while Stop() shuts the connections
 * down; Stop() then wakes and joins the accepting thread before it joins the others.
 */
#include "sim/socket_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvik::sim {
namespace {
constexpr size_t kMaxConnections = 256;
}

Status SocketServer::Start(const std::string& path, Handler handler) {
  Stop();
  sockaddr_un addr{};
  // Binding under a temporary name and renaming after listen() means a client that finds path can
  // connect. The suffix counts towards the length limit, so path has nine characters fewer than
  // sun_path would allow.
  std::string temp = path + ".starting";
  if (temp.size() >= sizeof(addr.sun_path)) return Status::Error("socket path too long: " + path);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, temp.c_str(), temp.size() + 1);
  ::unlink(temp.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Status::Error(std::string("socket: ") + std::strerror(errno));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
      ::rename(temp.c_str(), path.c_str()) != 0) {
    // Built before the cleanup calls, which may change errno.
    Status s = Status::Error("cannot serve on " + path + ": " + std::strerror(errno));
    ::close(fd);
    ::unlink(temp.c_str());
    return s;
  }
  wake_ = ::eventfd(0, EFD_CLOEXEC);
  if (wake_ < 0) {
    ::close(fd);
    ::unlink(path.c_str());
    return Status::Error(std::string("eventfd: ") + std::strerror(errno));
  }
  listen_ = fd;
  path_ = path;
  handler_ = std::move(handler);
  stopping_ = false;
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return Status::Ok();
}

void SocketServer::Stop() {
  // A joinable acceptor means the server is running, so a second Stop() does nothing.
  if (!acceptor_.joinable()) return;
  {
    std::lock_guard<std::mutex> l(mu_);
    // Set under the same lock as the shutdowns: a connection accepted later sees the flag and is
    // closed, so no thread is left blocked in a read.
    stopping_ = true;
    for (Connection& c : connections_) ::shutdown(c.fd, SHUT_RDWR);
  }
  uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
  acceptor_.join();
  // No lock is needed now, as the accepting thread, the only other user of the list, has ended.
  for (Connection& c : connections_) {
    c.thread.join();
    ::close(c.fd);
  }
  connections_.clear();
  ::close(listen_);
  ::close(wake_);
  listen_ = wake_ = -1;
  ::unlink(path_.c_str());
}

void SocketServer::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listen_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Finished threads wait for the next connection or Stop() to be joined. The call takes mu_
    // itself, so it must come before the lock below.
    ReapFinished();
    std::lock_guard<std::mutex> l(mu_);
    if (stopping_ || connections_.size() >= kMaxConnections) {
      ::close(fd);
      continue;
    }
    // A std::list keeps its elements in place, so the pointer given to the thread stays valid
    // while others are added or erased.
    Connection& c = connections_.emplace_back();
    c.fd = fd;
    c.thread = std::thread([this, conn = &c] { Serve(conn); });
  }
}

void SocketServer::ReapFinished() {
  std::lock_guard<std::mutex> l(mu_);
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (!it->done.load()) {
      ++it;
      continue;
    }
    it->thread.join();
    ::close(it->fd);
    it = connections_.erase(it);
  }
}

void SocketServer::Serve(Connection* c) {
  Bytes body;
  simlink::FrameReader reader(c->fd);
  while (reader.Read(body)) {
    simlink::Reply reply;
    if (auto request = simlink::DecodeRequest(body)) {
      reply = handler_(*request);
    } else {
      // A body that cannot be decoded gets an error reply and the connection stays open.
      reply.result = -1;
      reply.error = EPROTO;
      reply.text = "malformed simulator-link request";
    }
    if (!simlink::WriteFrame(c->fd, simlink::EncodeReply(reply))) break;
  }
  c->done.store(true);
}

}  // namespace orvik::sim
