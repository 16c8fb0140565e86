// The TCP listen socket of the management protocol.
#pragma once

#include <cstdint>
#include <cstdio>

namespace orvik {

inline constexpr int kListenOk = 0;
inline constexpr int kListenSocketFailed = -1;
inline constexpr int kListenBindFailed = -2;
inline constexpr int kListenListenFailed = -3;

// Opens a non-blocking listen socket on the address (host byte order;
// INADDR_ANY for all interfaces) and port, with address reuse so a restart
// does not fail while old connections sit in TIME_WAIT. Returns 0 and the
// descriptor, or -1 (socket), -2 (bind), -3 (listen) after printing
// "socket: allocation failed", "bind" or "listen" and the system error text
// on `errors`.
int OpenListenSocket(uint32_t address, uint16_t port, int backlog, int& fd, FILE* errors = stderr);

}  // namespace orvik
