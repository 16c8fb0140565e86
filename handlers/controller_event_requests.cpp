#include "handlers/controller_event_requests.h"

#include <cstdio>

#include "protocol/function_codes.h"
#include "protocol/replies.h"

namespace orvik {
namespace {

constexpr CodeWindow kWindow = kHandlerGroupWindows[5];

void InfoVersion(const Call& c, Message& r) {
  char text[16];
  std::snprintf(text, sizeof text, "%d.%d", int(c.driverInfo->versionHigh),
                int(c.driverInfo->versionLow));
  ReplyText(r, text);
}

void InfoFeatures(const Call& c, Message& r) { ReplyWord(r, c.driverInfo->features); }

void Clear(const Call& c, Message& r) { ReplyStatus(r, c.facade().ClearEventLog().ok()); }

void Reset(const Call& c, Message& r) { ReplyStatus(r, c.facade().ResetEventLog().ok()); }

void EventCount(const Call& c, Message& r) { ReplyWord(r, c.ctx.eventLogCache.eventCount()); }

// Counted from the newest entry. An index the count does not cover is an
// invalid parameter; a negative one, or a cache shorter than its count,
// ends the walk early.
void Event(const Call& c, Message& r) {
  const int64_t index = c.p1;
  // Compared in 64 bits, so a negative index stays negative and reaches the next check: with three
  // entries, 3 is an invalid parameter and -5 a failure.
  if (index >= int64_t(c.ctx.eventLogCache.eventCount())) return ReplyInvalidParameter(r);
  if (index < 0) return ReplyFailure(r);
  std::optional<EventEntry> entry = c.ctx.eventLogCache.EntryFromNewest(uint32_t(index));
  if (!entry) return ReplyFailure(r);
  SetBinaryReply(r, kReplySuccess, entry->data(), entry->size());
}

std::vector<RequestRow> Rows() {
  using L = Lookup;
  return {
      {GET_DRIVER_INFO_VERSION_TEXT, L::kDriverInfo, InfoVersion},
      {GET_DRIVER_INFO_FEATURES, L::kDriverInfo, InfoFeatures},
      {CLEAR_CONTROLLER_EVENT_LOG, L::kDriverInfo, Clear},
      {RESET_CONTROLLER_EVENT_LOG, L::kNone, Reset},
      {GET_CONTROLLER_EVENT_COUNT, L::kDriverInfo, EventCount},
      {GET_CONTROLLER_EVENT, L::kParameter1, Event},
  };
}

}  // namespace

ControllerEventRequests::ControllerEventRequests(HandlerContext& ctx)
    : TableGroup(ctx, kWindow, Rows()) {}

}  // namespace orvik
