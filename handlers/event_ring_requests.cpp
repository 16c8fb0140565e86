/*
 * Answers the three event ring requests straight from the ring in the handler context. Each row
 * names its code, needs no record lookup and points to a function that fills the reply.
 */
#include "handlers/event_ring_requests.h"

#include <array>

#include "protocol/function_codes.h"
#include "protocol/replies.h"

namespace orvik {
namespace {

constexpr CodeWindow kWindow = kHandlerGroupWindows[7];

void RingSize(const Call&, Message& r) { ReplyWord(r, EventRing::ringSize()); }

void Counter(const Call& c, Message& r) { ReplyWord(r, c.ctx.events.eventCounter()); }

void Event(const Call& c, Message& r) {
  // Checked before the cast below, which would turn -1 into 4294967295.
  if (c.p1 < 1) return ReplyInvalidParameter(r);
  std::optional<OperationEvent> event = c.ctx.events.GetEvent(uint32_t(c.p1));
  // Empty when the number lies outside the ring's window.
  if (!event) return ReplyInvalidParameter(r);
  std::array<uint8_t, kOperationEventSize> bytes{};
  EncodeOperationEvent(*event, bytes);
  SetBinaryReply(r, kReplySuccess, bytes);
}

std::vector<RequestRow> Rows() {
  return {
      {GET_EVENT_RING_SIZE, Lookup::kNone, RingSize},
      {GET_EVENT_COUNTER, Lookup::kNone, Counter},
      {GET_EVENT, Lookup::kNone, Event},
  };
}

}  // namespace

EventRingRequests::EventRingRequests(HandlerContext& ctx) : TableGroup(ctx, kWindow, Rows()) {}

}  // namespace orvik
