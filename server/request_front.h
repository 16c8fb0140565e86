// The first stop of every complete request: the registry codes are served
// here, everything else of a registered client goes to the dispatcher.
#pragma once

#include <cstdint>

#include "server/client_registry.h"
#include "server/dispatcher.h"
#include "server/request_handler.h"

namespace orvik {

inline constexpr int32_t kRegisterClient = 10;
inline constexpr int32_t kUnregisterClient = 11;
inline constexpr int32_t kChangeQuery = 12;

inline constexpr const char* kRegisterFirstText = "ERROR : Register the client first";

class RequestFront final : public RequestHandler {
 public:
  RequestFront(ClientRegistry& registry, Dispatcher& dispatcher)
      : registry_(registry), dispatcher_(dispatcher) {}

  bool HandleRequest(const Message& request, Message& reply) override;
  bool HandleInBatch(const Message& request, Message& reply, RememberedClient& client) override;
  void EndBatch() override { dispatcher_.EndBatch(); }

 private:
  // nullptr: not in a batch.
  bool Handle(const Message& request, Message& reply, RememberedClient* client);

  ClientRegistry& registry_;
  Dispatcher& dispatcher_;
};

}  // namespace orvik
