#include "bench/echo_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <vector>

#include "server/frame_assembler.h"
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
    FrameAssembler in;
    Bytes out;
  };
  std::map<int, Conn> conns;
  std::vector<uint8_t> buf(64 * 1024);
  // One reply, its data zero once: per request only its header changes.
  Message reply;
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
      bool dead = false;
      ssize_t got = ::recv(fd, buf.data(), buf.size(), 0);
      if (got == 0 || (got < 0 && errno != EAGAIN)) dead = true;
      size_t at = 0;
      while (got > 0 && at < size_t(got)) {
        auto step = c.in.Feed(buf.data() + at, size_t(got) - at);
        at += step.consumed;
        if (step.event != FrameAssembler::Event::kComplete) break;
        reply.header = c.in.message().header;
        reply.header.source = -1;
        reply.header.dataLength = replyDataBytes_;
        AppendMessage(reply, c.out);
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
