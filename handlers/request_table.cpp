#include "handlers/request_table.h"

#include "handlers/record_lookup.h"
#include "handlers/replies.h"

namespace orvik {

const RequestRow* RequestTable::Find(int32_t code) const {
  for (const RequestRow& row : rows_)
    if (row.code == code) return &row;
  return nullptr;
}

std::vector<int32_t> RequestTable::codes() const {
  std::vector<int32_t> out;
  for (const RequestRow& row : rows_) out.push_back(row.code);
  return out;
}

bool RequestTable::Resolve(Lookup lookup, Call& call) const {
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
      if (p1Present) call.logicalDrive = db.FindLogicalDrive(uint32_t(call.p1));
      return call.logicalDrive != nullptr;
    case Lookup::kLogicalDriveAt:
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
      if (call.controller && call.p2 != -1)
        call.channel = FindChannel(*call.controller, uint32_t(call.p2));
      return call.channel != nullptr;
    case Lookup::kDriverInfo:
      call.driverInfo = call.facade().driverInfo();
      return call.driverInfo.has_value();
  }
  return false;
}

bool RequestTable::Serve(const Message& request, Message& reply) const {
  const RequestRow* row = Find(request.header.functionCode);
  if (!row) return false;
  if (row->check == Check::kIrcd3First && !ctx_.database.IrcdMajorAbove2()) {
    ReplyIrcd3Only(reply);
    return true;
  }
  Call call{ctx_, request};
  call.p1 = GetParameter1(request);
  call.p2 = GetParameter2(request);
  if (!Resolve(row->lookup, call)) {
    ReplyInvalidParameter(reply);
    return true;
  }
  row->handle(call, reply);
  return true;
}

void AlwaysNotReady(const Call&, Message& reply) { ReplyNotReady(reply); }

void AlwaysFail(const Call&, Message& reply) { ReplyFailure(reply); }

}  // namespace orvik
