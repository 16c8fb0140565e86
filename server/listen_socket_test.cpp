#include "server/listen_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace orvik {
namespace {

uint16_t PortOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

std::string Captured(FILE* f) {
  std::rewind(f);
  char buf[256] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  return std::string(buf, n);
}

TEST(ListenSocket, BusyPortIsABindFailureWithItsText) {
  int first = -1;
  ASSERT_EQ(OpenListenSocket(INADDR_LOOPBACK, 0, 5, first), kListenOk);
  FILE* errors = std::tmpfile();
  int second = -1;
  EXPECT_EQ(OpenListenSocket(INADDR_LOOPBACK, PortOf(first), 5, second, errors), kListenBindFailed);
  EXPECT_EQ(second, -1);
  EXPECT_EQ(Captured(errors), "bind: Address already in use\n");
  std::fclose(errors);
  ::close(first);
}

// A restart right after a stop: the old connection sits in TIME_WAIT on the
// daemon's port, and the new listen socket must still bind.
TEST(ListenSocket, RestartWhileAConnectionIsInTimeWait) {
  int listener = -1;
  ASSERT_EQ(OpenListenSocket(INADDR_LOOPBACK, 0, 5, listener), kListenOk);
  const uint16_t port = PortOf(listener);
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  int served = -1;
  for (int i = 0; i < 1000 && served < 0; ++i) {
    served = ::accept(listener, nullptr, nullptr);
    if (served < 0) usleep(1000);
  }
  ASSERT_GE(served, 0);
  // The daemon's side closes first, so its end goes to TIME_WAIT.
  ::close(served);
  ::close(listener);
  char c;
  EXPECT_EQ(::recv(client, &c, 1, 0), 0);
  ::close(client);
  int again = -1;
  EXPECT_EQ(OpenListenSocket(INADDR_LOOPBACK, port, 5, again), kListenOk);
  if (again >= 0) ::close(again);
}

}  // namespace
}  // namespace orvik
