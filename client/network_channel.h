// The console's connection to a running daemon: connect, register, ask,
// and unregister again at the end so that short-lived consoles leave no
// entries in the daemon's registry (it never drops them on its own).
#pragma once

#include <cstdint>
#include <string>

#include "client/protocol_client.h"
#include "client/request_channel.h"

namespace orvik {

struct Endpoint {
  std::string host = "127.0.0.1";
  uint16_t port = 5554;
};

// Why no session came about, as a sentence for a person.
struct OpenError {
  ClientStatus status = ClientStatus::kOk;
  std::string message;
};

class NetworkChannel final : public RequestChannel {
 public:
  // handle and clientId identify this console to the daemon's registry.
  NetworkChannel(int32_t handle, const ClientId& clientId, Timeout timeout);
  ~NetworkChannel() override;

  // Connects and registers; the error describes what went wrong.
  bool Open(const Endpoint& endpoint, OpenError& error);
  // Unregisters (when registered) and closes; safe to call twice.
  void Close();

  Answer Ask(int32_t functionCode, std::span<const uint8_t> data) override;

 private:
  ProtocolClient client_;
  Timeout timeout_;
  bool registered_ = false;
};

// The identity a console process uses: its pid as the handle and a fixed
// client id, so parallel consoles do not share a change flag.
int32_t ConsoleHandle();
ClientId ConsoleClientId();

// The sentence for a failed connection (`opening`) or request to
// `endpoint`.
std::string DescribeTransportFailure(ClientStatus status, const Endpoint& endpoint, int err,
                                     Timeout timeout, bool opening = true);

}  // namespace orvik
