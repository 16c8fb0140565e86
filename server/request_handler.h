// What the connection layer hands every complete request to.
#pragma once

#include "server/message_frame.h"

namespace orvik {

class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  // Fills the one reply to `request` through the reply builders; the caller
  // completes its header and sends it. false: no reply, because the daemon
  // is stopping while the request waited.
  virtual bool HandleRequest(const Message& request, Message& reply) = 0;
};

}  // namespace orvik
