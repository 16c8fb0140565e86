/*
 * Serves a request by finding the row for its function code, resolving the records its parameter
 * words name into a Call, and running the row's handler on that Call. Serve wraps this with the
 * change note and the reply cache, so a kept reply skips the checks, the lookup and the handler
 * alike. The code index is built once, in the constructor, and every later search relies on it.
 */
#include "handlers/request_table.h"

#include <algorithm>

#include "handlers/record_lookup.h"
#include "protocol/replies.h"

namespace orvik {

RequestTable::RequestTable(HandlerContext& ctx, std::vector<RequestRow> rows)
    : ctx_(ctx), rows_(std::move(rows)) {
  if (rows_.empty()) return;
  const auto [low, high] =
      std::minmax_element(rows_.begin(), rows_.end(),
                          [](const RequestRow& a, const RequestRow& b) { return a.code < b.code; });
  firstCode_ = low->code;
  // Widened to 64 bits because the distance between two int32_t codes may not fit in 32. Codes 9,
  // 1, 9 give firstCode_ 1 and nine entries.
  rowOfCode_.assign(size_t(int64_t(high->code) - low->code + 1), -1);
  // Walking backwards lets the earliest row of a code write last and win: for codes 9, 1, 9, entry
  // 8 first gets row 2, then row 0.
  for (size_t i = rows_.size(); i-- > 0;)
    rowOfCode_[size_t(rows_[i].code - firstCode_)] = int16_t(i);
}

std::vector<int32_t> RequestTable::codes() const {
  std::vector<int32_t> out;
  for (const RequestRow& row : rows_) out.push_back(row.code);
  return out;
}

inline bool RequestTable::Resolve(Lookup lookup, Call& call) const {
  const ConfigDatabase& db = call.db();
  // -1 is what a missing word reads as; a client sending -1 names nothing
  // either, since no record has that number.
  const bool p1Present = call.p1 != -1;
  switch (lookup) {
    case Lookup::kNone:
      return true;
    case Lookup::kParameter1:
      return p1Present;
    case Lookup::kLogicalDrive:
      // When p1 is absent the pointer keeps its initial null, so the lookup fails without a
      // search.
      if (p1Present) call.logicalDrive = db.FindLogicalDrive(uint32_t(call.p1));
      return call.logicalDrive != nullptr;
    case Lookup::kLogicalDriveAt:
      // Needs no presence check: -1 is a negative position, which already names nothing.
      call.logicalDrive = IndexedLogicalDrive(db, call.p1);
      return call.logicalDrive != nullptr;
    case Lookup::kDrive:
      if (p1Present) call.drive = FindDriveByNumber(db, uint32_t(call.p1));
      return call.drive != nullptr;
    case Lookup::kDriveAt:
      call.drive = DriveAtPosition(db, call.p1);
      return call.drive != nullptr;
    case Lookup::kIndexedDrive:
      call.drive = IndexedDrive(db, call.p1);
      return call.drive != nullptr;
    case Lookup::kController:
      if (p1Present) call.controller = db.FindController(uint32_t(call.p1));
      return call.controller != nullptr;
    case Lookup::kChannel:
      if (p1Present) call.controller = db.FindController(uint32_t(call.p1));
      // An unknown controller or an absent p2 leaves the channel null, and the request is refused.
      if (call.controller && call.p2 != -1)
        call.channel = FindChannel(*call.controller, uint32_t(call.p2));
      return call.channel != nullptr;
    case Lookup::kDriverInfo:
      call.driverInfo = call.facade().driverInfo();
      return call.driverInfo.has_value();
  }
  return false;
}

inline void RequestTable::Answer(const RequestRow& row, const Message& request, Message& reply) {
  if (row.check == Check::kIrcd3First && !ctx_.database.IrcdMajorAbove2())
    return ReplyIrcd3Only(reply);
  Call call{ctx_, request};
  call.p1 = GetParameter1(request);
  call.p2 = GetParameter2(request);
  if (!Resolve(row.lookup, call)) return ReplyInvalidParameter(reply);
  // A driver that does not answer makes a request that needs it wait for
  // the driver's return, as one does for the first build.
  const uint64_t unanswered = ctx_.facade.link().timedOut();
  row.handle(call, reply);
  // A count that moved while the handler ran overrides whatever reply it wrote; timeouts counted
  // before that do not matter.
  if (ctx_.facade.link().timedOut() != unanswered) ReplyNotReady(reply);
}

bool RequestTable::Serve(const Message& request, Message& reply) {
  const RequestRow* row = Find(request.header.functionCode);
  if (!row) return false;
  DatabaseMutex& lock = ctx_.database.mutex();
  bool cached = false;
  if (row->access == Access::kMayChange) {
    // Noted before the handler runs, whether or not it ends up changing a record.
    lock.NoteChange();
  } else {
    // The generation means something only to the lock's holder; callers
    // without it always get a fresh answer.
    const bool holder = lock.HoldOnlyReads();
    // Without such a hold, a cached row neither takes a kept reply nor stores its fresh one.
    cached = row->access == Access::kCached && holder;
    if (cached && cache_.Fetch(row->code, ctx_.database.generation(), reply)) return true;
  }
  Answer(*row, request, reply);
  if (cached) cache_.Store(row->code, ctx_.database.generation(), reply);
  return true;
}

void AlwaysNotReady(const Call&, Message& reply) { ReplyNotReady(reply); }

void AlwaysFail(const Call&, Message& reply) { ReplyFailure(reply); }

}  // namespace orvik
