// The reference echo: the least a server can do per request of the
// management protocol. One thread, epoll, one receive per ready connection;
// every whole frame in the receive buffer is answered with its own header
// (source -1, data length N) and N zero bytes, sent in one call per read.
// Replies have one size, so their data areas in the output never move and
// stay zero: only the headers are written.
// No project code, so nothing of ours can make it slower.
//
//   orvik_minimal_echo REPLY_BYTES   (prints its port, runs until killed)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kHeader = 44;
constexpr size_t kMaxFrame = kHeader + 2048;
constexpr int kMaxFd = 4096;

struct Conn {
  uint8_t in[64 * 1024 + kMaxFrame];
  size_t have = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const long reply = argc == 2 ? std::atol(argv[1]) : -1;
  if (reply < 0 || reply > 2048) {
    std::fprintf(stderr, "usage: %s REPLY_BYTES (0..2048)\n", argv[0]);
    return 2;
  }
  int ls = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(ls, 128) != 0 ||
      ::getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return 1;
  std::printf("%u\n", unsigned(ntohs(a.sin_port)));
  std::fflush(stdout);
  int ep = ::epoll_create1(0);
  epoll_event ev{EPOLLIN, {}};
  ev.data.fd = ls;
  ::epoll_ctl(ep, EPOLL_CTL_ADD, ls, &ev);
  static Conn* conns[kMaxFd];
  static uint8_t out[64 * 64 * kMaxFrame];
  epoll_event ready[64];
  for (;;) {
    int n = ::epoll_wait(ep, ready, 64, -1);
    for (int i = 0; i < n; ++i) {
      const int fd = ready[i].data.fd;
      if (fd == ls) {
        int c = ::accept(ls, nullptr, nullptr);
        if (c < 0 || c >= kMaxFd) {
          if (c >= 0) ::close(c);
          continue;
        }
        int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        conns[c] = new Conn;
        epoll_event cev{EPOLLIN, {}};
        cev.data.fd = c;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, c, &cev);
        continue;
      }
      Conn& c = *conns[fd];
      ssize_t got = ::recv(fd, c.in + c.have, sizeof c.in - c.have, 0);
      if (got <= 0) {
        ::close(fd);
        delete conns[fd];
        conns[fd] = nullptr;
        continue;
      }
      c.have += size_t(got);
      size_t at = 0, o = 0;
      while (c.have - at >= kHeader) {
        uint32_t dataLength;
        std::memcpy(&dataLength, c.in + at + 32, 4);
        if (dataLength > 2048 || c.have - at < kHeader + dataLength) break;
        std::memcpy(out + o, c.in + at, kHeader);
        const int32_t minusOne = -1;
        const uint32_t r = uint32_t(reply);
        std::memcpy(out + o + 4, &minusOne, 4);
        std::memcpy(out + o + 32, &r, 4);
        o += kHeader + r;
        at += kHeader + dataLength;
      }
      std::memmove(c.in, c.in + at, c.have - at);
      c.have -= at;
      for (size_t sent = 0; sent < o;) {
        ssize_t w = ::send(fd, out + sent, o - sent, MSG_NOSIGNAL);
        if (w <= 0) break;
        sent += size_t(w);
      }
    }
  }
}
