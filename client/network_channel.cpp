/*
 * Carries the console's requests to a daemon through one ProtocolClient and puts failures into
 * words. Open connects and registers, Ask then sends a request and waits for its reply, and Close,
 * which the destructor also calls, unregisters before it drops the connection. registered_ ties
 * these together: Open sets it once the daemon has accepted the console, and Close clears it.
 */
#include "client/network_channel.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvik {

int32_t ConsoleHandle() { return int32_t(::getpid()); }

ClientId ConsoleClientId() {
  ClientId id{};
  static constexpr char kName[] = "orvikctl";
  // sizeof counts the terminating zero, so 9 - 1 = 8 letters are copied; any bytes of the id after
  // them stay zero.
  std::memcpy(id.data(), kName, sizeof kName - 1);
  return id;
}

std::string DescribeTransportFailure(ClientStatus status, const Endpoint& endpoint, int err,
                                     Timeout timeout, bool opening) {
  const std::string where = endpoint.host + " port " + std::to_string(endpoint.port);
  switch (status) {
    case ClientStatus::kConnectFailed:
      if (err == ECONNREFUSED)
        return "no daemon is listening on " + where + " (is orvikd running?)";
      // A failed connect without an error number is taken as a name that did not resolve, so the
      // port is not mentioned.
      if (err == 0) return "cannot resolve the host " + endpoint.host;
      return "cannot connect to " + where + ": " + std::strerror(err);
    case ClientStatus::kTimeout:
      return "no answer from " + where + " within " +
             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) +
             " s";
    case ClientStatus::kClosed:
      if (!opening) return "the daemon on " + where + " closed the connection";
      return "the daemon on " + where +
             " closed at once: not admitted, or the daemon is at its connection limit";
    case ClientStatus::kBadReply:
      return "the daemon on " + where + " sent a malformed reply";
    case ClientStatus::kIoError:
      return "connection to " + where + " failed: " + std::strerror(err ? err : EIO);
    case ClientStatus::kNotConnected:
      return "not connected to " + where;
    case ClientStatus::kOk:
      break;
  }
  return "ok";
}

NetworkChannel::NetworkChannel(int32_t handle, const ClientId& clientId, Timeout timeout)
    : client_(handle, clientId), timeout_(timeout) {}

NetworkChannel::~NetworkChannel() { Close(); }

bool NetworkChannel::Open(const Endpoint& endpoint, OpenError& error) {
  // Ends any earlier session first, so opening again does not leave its registration behind.
  Close();
  ClientStatus s = client_.Connect(endpoint.host, endpoint.port, timeout_);
  int32_t status = -1;
  if (s == ClientStatus::kOk) s = client_.Register(status, timeout_);
  if (s != ClientStatus::kOk) {
    error.status = s;
    error.message = DescribeTransportFailure(s, endpoint, client_.connectErrno(), timeout_);
    client_.Close();
    return false;
  }
  // The transport worked but the daemon said no. This gets its own sentence with the status, as
  // the wording for kBadReply would speak of a malformed reply.
  if (status != 0) {
    error.status = ClientStatus::kBadReply;
    error.message = "the daemon on " + endpoint.host + " port " + std::to_string(endpoint.port) +
                    " refused to register this console (status " + std::to_string(status) + ")";
    client_.Close();
    return false;
  }
  registered_ = true;
  return true;
}

void NetworkChannel::Close() {
  if (registered_ && client_.connected()) {
    int32_t status = 0;
    // Uses a timeout of its own, so leaving does not depend on the one set for requests. The
    // outcome is ignored because the connection is closed either way.
    client_.Unregister(status, Timeout(1000));
  }
  registered_ = false;
  client_.Close();
}

Answer NetworkChannel::Ask(int32_t functionCode, std::span<const uint8_t> data) {
  Answer a;
  Message reply;
  a.transport = client_.Call(client_.MakeRawRequest(functionCode, data), reply, timeout_);
  // On a transport failure the answer carries no reply data. A refusal by the daemon is different:
  // it arrives with kOk here and shows in a.status.
  if (a.transport != ClientStatus::kOk) return a;
  a.status = reply.header.status;
  auto p = reply.payload();
  a.data.assign(p.begin(), p.end());
  return a;
}

}  // namespace orvik
