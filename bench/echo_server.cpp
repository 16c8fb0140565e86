#include "bench/echo_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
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
  socklen_t len = sizeof a;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { Run(); });
}

EchoServer::~EchoServer() {
  uint64_t one = 1;
  ssize_t ignored = ::write(stopFd_, &one, sizeof one);
  (void)ignored;
  thread_.join();
  ::close(listenFd_);
  ::close(stopFd_);
}

void EchoServer::Run() {
  struct Conn {
    Bytes in;  // an unfinished frame
    Bytes out;
  };
  std::map<int, Conn> conns;
  std::vector<uint8_t> buf(64 * 1024);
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
        int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c >= 0) {
          int one = 1;
          ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          conns[c];
          epoll_event cev{};
          cev.events = EPOLLIN;
          cev.data.fd = c;
          ::epoll_ctl(ep, EPOLL_CTL_ADD, c, &cev);
        }
        continue;
      }
      Conn& c = conns[fd];
      ssize_t got = ::recv(fd, buf.data(), buf.size(), 0);
      bool dead = got == 0 || (got < 0 && errno != EAGAIN);
      if (got > 0) {
        // Frames are read where they arrived: the header in place, the data
        // skipped, and each answered with its own header and zero data.
        const uint8_t* data = buf.data();
        size_t size = size_t(got);
        if (!c.in.empty()) {
          c.in.insert(c.in.end(), buf.data(), buf.data() + got);
          data = c.in.data();
          size = c.in.size();
        }
        size_t at = 0;
        while (const size_t whole = WholeFrameSize(data + at, size - at)) {
          const size_t o = c.out.size();
          c.out.resize(o + kHeaderSize + replyDataBytes_);
          std::memcpy(c.out.data() + o, data + at, kHeaderSize);
          StoreU32(c.out.data() + o + 4, uint32_t(-1));
          StoreU32(c.out.data() + o + kDataLengthOffset, replyDataBytes_);
          at += whole;
        }
        if (size - at >= kHeaderSize && AnnouncedDataLength(data + at) > kMaxDataSize) dead = true;
        if (at == size) {
          c.in.clear();
        } else {
          Bytes rest(data + at, data + size);
          c.in.swap(rest);
        }
      }
      // Replies are small; a blocking-free send of what fits is enough
      // for a baseline whose clients wait for their answers.
      size_t sent = 0;
      while (sent < c.out.size()) {
        ssize_t w = ::send(fd, c.out.data() + sent, c.out.size() - sent, MSG_NOSIGNAL);
        if (w <= 0) break;
        sent += size_t(w);
      }
      c.out.erase(c.out.begin(), c.out.begin() + long(sent));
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
