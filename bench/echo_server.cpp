#include "bench/echo_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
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
  for (;;) {
    std::vector<pollfd> fds = {{stopFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
    for (auto& [fd, c] : conns) fds.push_back({fd, short(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        conns[fd];
      }
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      int fd = fds[i].fd;
      Conn& c = conns[fd];
      bool dead = fds[i].revents & (POLLERR | POLLHUP);
      if (fds[i].revents & POLLIN) {
        ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0 && !(n < 0 && errno == EAGAIN)) dead = true;
        size_t at = 0;
        while (n > 0 && at < size_t(n)) {
          auto step = c.in.Feed(buf.data() + at, size_t(n) - at);
          at += step.consumed;
          if (step.event != FrameAssembler::Event::kComplete) break;
          Message reply;
          reply.header = c.in.message().header;
          reply.header.source = -1;
          reply.header.dataLength = replyDataBytes_;
          AppendMessage(reply, c.out);
        }
      }
      if (!c.out.empty()) {
        ssize_t w = ::send(fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (w > 0) c.out.erase(c.out.begin(), c.out.begin() + w);
        if (w < 0 && errno != EAGAIN) dead = true;
      }
      if (dead) {
        ::close(fd);
        conns.erase(fd);
      }
    }
  }
  for (auto& [fd, c] : conns) ::close(fd);
}

}  // namespace orvik::bench
