#include "server/request_front.h"

#include "server/reply_builders.h"

namespace orvik {

inline bool RequestFront::Handle(const Message& request, Message& reply, RememberedClient* client) {
  const MessageHeader& h = request.header;
  auto find = [&] {
    return client ? registry_.FindClient(h.source, h.clientId, *client)
                  : registry_.FindClient(h.source, h.clientId);
  };
  // Every path below sets status and length; the dispatcher resets the
  // reply itself before a group fills it.
  switch (h.functionCode) {
    case kRegisterClient:
      registry_.RegisterClient(h.source, h.clientId);
      SetTextReply(reply, kReplySuccess, nullptr);
      return true;
    case kUnregisterClient:
      SetTextReply(reply,
                   registry_.UnregisterClient(h.source, h.clientId) ? kReplySuccess : kReplyFailure,
                   nullptr);
      return true;
    case kChangeQuery: {
      ClientEntry* entry = find();
      if (!entry) {
        SetTextReply(reply, kReplyFailure, nullptr);
        return true;
      }
      SetWordReply(reply, kReplySuccess, entry->upToDate ? 1 : 0);
      // The reply is built; the query itself acknowledges the change.
      entry->upToDate = true;
      return true;
    }
    default:
      if (!find()) {
        SetTextReply(reply, kReplyFailure, kRegisterFirstText);
        return true;
      }
      return client ? dispatcher_.DispatchInBatch(request, reply)
                    : dispatcher_.DispatchRequest(request, reply);
  }
}

bool RequestFront::HandleRequest(const Message& request, Message& reply) {
  return Handle(request, reply, nullptr);
}

bool RequestFront::HandleInBatch(const Message& request, Message& reply, RememberedClient& client) {
  // Most requests of a batch come from the client it served last and go to
  // the dispatcher: that path calls nothing but the dispatcher.
  static_assert(kUnregisterClient == kRegisterClient + 1 && kChangeQuery == kRegisterClient + 2);
  const MessageHeader& h = request.header;
  const bool registryCode = h.functionCode >= kRegisterClient && h.functionCode <= kChangeQuery;
  if (registryCode || !registry_.UseIfLast(h.source, h.clientId, client))
    return Handle(request, reply, &client);
  return dispatcher_.DispatchInBatch(request, reply);
}

}  // namespace orvik
