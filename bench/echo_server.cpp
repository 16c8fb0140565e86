#include "bench/echo_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "server/message_frame.h"

namespace orvik::bench {

EchoServer::EchoServer(uint32_t replyDataBytes) : replyDataBytes_(replyDataBytes) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listenFd_, SOMAXCONN);
  // The address was bound with port 0, so the kernel chose a free one; it is read back here.
  socklen_t len = sizeof a;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { Run(); });
}

EchoServer::~EchoServer() {
  uint64_t one = 1;
  // Makes the eventfd readable, which ends an epoll_wait that has no timeout.
  ssize_t ignored = ::write(stopFd_, &one, sizeof one);
  (void)ignored;
  thread_.join();
  ::close(listenFd_);
  ::close(stopFd_);
}

namespace {

// What one receive can hold, plus the rest of a frame split across two.
constexpr size_t kReceiveSize = 64 * 1024;
constexpr size_t kInputSize = kReceiveSize + kMaxMessageSize;

struct Conn {
  uint8_t in[kInputSize];
  size_t have = 0;
};

}  // namespace

void EchoServer::Run() {
  // Every reply of one receive goes out in one send from a buffer allocated
  // once; replies have one size, so their data areas stay where they are and
  // stay zero, and only the headers are written.
  const size_t replySize = kHeaderSize + replyDataBytes_;
  std::vector<uint8_t> out(kInputSize / kHeaderSize * replySize);
  std::map<int, std::unique_ptr<Conn>> conns;
  int ep = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = stopFd_;
  ::epoll_ctl(ep, EPOLL_CTL_ADD, stopFd_, &ev);
  ev.data.fd = listenFd_;
  ::epoll_ctl(ep, EPOLL_CTL_ADD, listenFd_, &ev);
  epoll_event ready[256];
  for (bool running = true; running;) {
    int n = ::epoll_wait(ep, ready, 256, -1);
    for (int i = 0; i < n; ++i) {
      int fd = ready[i].data.fd;
      if (fd == stopFd_) {
        running = false;
        break;
      }
      if (fd == listenFd_) {
        // Blocking: a receive follows readiness, and a send that must wait
        // only happens to a client that does not read its replies.
        int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          int one = 1;
          ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          conns[c] = std::make_unique<Conn>();
          epoll_event cev{};
          cev.events = EPOLLIN;
          cev.data.fd = c;
          ::epoll_ctl(ep, EPOLL_CTL_ADD, c, &cev);
        }
        continue;
      }
      Conn& c = *conns[fd];
      const ssize_t got = ::recv(fd, c.in + c.have, kReceiveSize, 0);
      bool dead = got <= 0;
      size_t o = 0;
      if (got > 0) {
        c.have += size_t(got);
        size_t at = 0;
        while (const size_t whole = WholeFrameSize(c.in + at, c.have - at)) {
          std::memcpy(out.data() + o, c.in + at, kHeaderSize);
          StoreU32(out.data() + o + 4, uint32_t(-1));
          StoreU32(out.data() + o + kDataLengthOffset, replyDataBytes_);
          o += replySize;
          at += whole;
        }
        if (c.have - at >= kHeaderSize && AnnouncedDataLength(c.in + at) > kMaxDataSize)
          dead = true;
        std::memmove(c.in, c.in + at, c.have - at);
        c.have -= at;
      }
      for (size_t sent = 0; sent < o && !dead;) {
        const ssize_t w = ::send(fd, out.data() + sent, o - sent, MSG_NOSIGNAL);
        dead = w <= 0;
        if (w > 0) sent += size_t(w);
      }
      if (dead) {
        ::epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
        conns.erase(fd);
      }
    }
  }
  for (auto& [fd, c] : conns) ::close(fd);
  ::close(ep);
}

}  // namespace orvik::bench
