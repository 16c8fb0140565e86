// The dispatch table every handler group is built from: one row per
// function code with the record its parameter words name and the handler.
// The table validates in one place, in this order: the IRCD check of rows
// that ask for it, then the lookup (a missing parameter or a record that
// does not exist answers "Invalid Parameter from client!"), then the row's
// handler, which sees the records already found.
//
// Runs on the main thread with the database lock held by the caller.
//
// A row declared kCached answers from the reply it gave last while the
// database's generation has not moved (see DatabaseMutex): its reply must
// depend on the records and the function code only, never on the
// parameters, the settings or the driver. Rows that only read say so, so
// that serving them does not count as a change either.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "driver/driver_backend.h"
#include "handlers/handler_context.h"
#include "handlers/reply_cache.h"
#include "server/message_frame.h"
#include "server/request_group.h"

namespace orvik {

// What a row's parameter words must name before its handler runs.
enum class Lookup : uint8_t {
  kNone,
  kParameter1,      // parameter word 1 present (not -1); not looked up
  kLogicalDrive,    // logical drive with number p1
  kLogicalDriveAt,  // logical drive at list position p1
  kDrive,           // drive with number p1
  kDriveAt,         // drive at list position p1
  kIndexedDrive,    // drive at drive address p1 (parallel-ATA reading)
  kController,      // controller with number p1
  kChannel,         // controller p1 and its channel p2
  kDriverInfo,      // the driver information block exists
};

enum class Check : uint8_t {
  kNone,
  // "Supported in IRCD 3 or higher" when the IRCD major version is 2 or
  // lower, before any parameter is looked at.
  kIrcd3First,
};

enum class Access : uint8_t {
  kMayChange,  // the request may change records (the safe default)
  kReadsOnly,
  kCached,  // reads only, and the reply is kept (see above)
};

// One request with what the table found for it.
struct Call {
  HandlerContext& ctx;
  const Message& request;
  int32_t p1 = -1;
  int32_t p2 = -1;
  LogicalDriveRecord* logicalDrive = nullptr;
  PhysicalDriveRecord* drive = nullptr;
  ControllerRecord* controller = nullptr;
  ChannelRecord* channel = nullptr;
  std::optional<DriverInfo> driverInfo = std::nullopt;

  ConfigDatabase& db() const { return ctx.database; }
  DriverFacade& facade() const { return ctx.facade; }
};

using RowHandler = std::function<void(const Call& call, Message& reply)>;

struct RequestRow {
  int32_t code = 0;
  Lookup lookup = Lookup::kNone;
  RowHandler handle;
  Check check = Check::kNone;
  Access access = Access::kMayChange;
};

class RequestTable {
 public:
  // Of rows with the same code, the first one serves. The index spans the
  // lowest to the highest code, so one table's codes lie close together.
  RequestTable(HandlerContext& ctx, std::vector<RequestRow> rows);

  // false, reply untouched, when no row has the request's code.
  bool Serve(const Message& request, Message& reply);
  bool Serves(int32_t code) const { return Find(code) != nullptr; }
  std::vector<int32_t> codes() const;

 private:
  const RequestRow* Find(int32_t code) const {
    const uint32_t at = uint32_t(code) - uint32_t(firstCode_);
    if (at >= rowOfCode_.size() || rowOfCode_[at] < 0) return nullptr;
    return &rows_[size_t(rowOfCode_[at])];
  }
  void Answer(const RequestRow& row, const Message& request, Message& reply);
  // Fills in what the lookup names; false when it names nothing.
  bool Resolve(Lookup lookup, Call& call) const;

  HandlerContext& ctx_;
  std::vector<RequestRow> rows_;
  // Row index by code - firstCode_; -1 where no row serves.
  int32_t firstCode_ = 0;
  std::vector<int16_t> rowOfCode_;
  ReplyCache cache_;
};

// A handler group served entirely from its table.
class TableGroup : public RequestGroup {
 public:
  TableGroup(HandlerContext& ctx, CodeWindow window, std::vector<RequestRow> rows)
      : window_(window), table_(ctx, std::move(rows)) {}

  CodeWindow window() const override { return window_; }
  bool Handle(const Message& request, Message& reply) override {
    return table_.Serve(request, reply);
  }
  bool HandleInBatch(const Message& request, Message& reply) override {
    return table_.Serve(request, reply);
  }
  const RequestTable& table() const { return table_; }

 private:
  CodeWindow window_;
  RequestTable table_;
};

// Row handlers of the codes that are kept but do nothing.
void AlwaysNotReady(const Call& call, Message& reply);
void AlwaysFail(const Call& call, Message& reply);

}  // namespace orvik
