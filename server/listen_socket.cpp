/*
 * Creates, binds and starts the listen socket, with a separate result code for each step that can
 * fail. The caller's descriptor stays -1 until all three have succeeded, and a failed step closes
 * the socket itself.
 */
#include "server/listen_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvik {

static void PrintError(FILE* errors, const char* prefix, int error) {
  if (errors) std::fprintf(errors, "%s: %s\n", prefix, std::strerror(error));
}

int OpenListenSocket(uint32_t address, uint16_t port, int backlog, int& fd, FILE* errors) {
  fd = -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(address);
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) {
    PrintError(errors, "socket: allocation failed", errno);
    return kListenSocketFailed;
  }
  int on = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
    // Saved first, because close() may overwrite errno before the message is printed.
    int e = errno;
    ::close(s);
    PrintError(errors, "bind", e);
    return kListenBindFailed;
  }
  if (::listen(s, backlog) < 0) {
    int e = errno;
    ::close(s);
    PrintError(errors, "listen", e);
    return kListenListenFailed;
  }
  fd = s;
  return kListenOk;
}

}  // namespace orvik
