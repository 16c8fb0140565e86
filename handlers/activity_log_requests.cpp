/*
 * Turns the activity log requests into calls on the context's activity log and packs the results
 * into replies, with a row table that ties each function code to its handler and to the parameter
 * lookup it needs.
 */
#include "handlers/activity_log_requests.h"

#include <array>

#include "protocol/function_codes.h"
#include "protocol/replies.h"

namespace orvik {
namespace {

// The windows are indexed from 0, so group 4 is at index 3.
constexpr CodeWindow kWindow = kHandlerGroupWindows[3];

void Clear(const Call& c, Message& r) {
  c.ctx.activityLog.CreateActivityLog();
  ReplyText(r, "");
}

void Count(const Call& c, Message& r) {
  const int n = c.ctx.activityLog.CountActivityRecords();
  if (n < 0) return ReplyFailure(r);
  ReplyWord(r, uint32_t(n));
}

void Record(const Call& c, Message& r) {
  ActivityRecord record;
  if (c.ctx.activityLog.ReadActivityRecord(c.p1, &record) != 0) return ReplyFailure(r);
  std::array<uint8_t, kActivityRecordSize> bytes{};
  EncodeActivityRecord(record, bytes);
  SetBinaryReply(r, kReplySuccess, bytes);
}

std::vector<RequestRow> Rows() {
  return {
      {CLEAR_ACTIVITY_LOG, Lookup::kNone, Clear},
      {GET_ACTIVITY_RECORD_COUNT, Lookup::kNone, Count},
      {GET_ACTIVITY_RECORD, Lookup::kParameter1, Record},
  };
}

}  // namespace

ActivityLogRequests::ActivityLogRequests(HandlerContext& ctx) : TableGroup(ctx, kWindow, Rows()) {}

}  // namespace orvik
