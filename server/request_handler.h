// What the connection layer hands every complete request to.
#pragma once

#include "server/message_frame.h"

namespace orvik {

struct RememberedClient;

class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  // Fills the one reply to `request` through the reply builders; the caller
  // completes its header and sends it. false: no reply, because the daemon
  // is stopping while the request waited.
  virtual bool HandleRequest(const Message& request, Message& reply) = 0;

  // A request of a batch (the requests of one read from one connection):
  // the same reply, with what the connection remembers of its client; what
  // the handler takes for the batch stays taken until EndBatch, which comes
  // before the server waits again or sends. A handler that remembers and
  // takes nothing serves it as HandleRequest.
  virtual bool HandleInBatch(const Message& request, Message& reply, RememberedClient&) = 0;
  virtual void EndBatch() {}
};

}  // namespace orvik
