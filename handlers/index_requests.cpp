/*
 * Answers requests that name a record by position or address through one table, whose rows pair a
 * code with a lookup and a handler. The lookup of a row has to match the pointer its handler
 * follows in the Call, because the handlers do not test these pointers. A handler either encodes
 * its reply from the record or, when built by ForwardTo, hands an altered copy of the request to
 * another group. That group writes into the same reply, so nothing has to be copied back.
 */
#include "handlers/index_requests.h"

#include "common/bytes.h"
#include "handlers/index_blocks.h"
#include "handlers/operation_calls.h"
#include "protocol/function_codes.h"
#include "protocol/replies.h"
#include "protocol/reply_blocks.h"

namespace orvik {
namespace {

// The windows are counted from zero, so group 7 has entry 6.
constexpr CodeWindow kWindow = kHandlerGroupWindows[6];

void ControllerCount(const Call& c, Message& r) {
  ReplyWord(r, uint32_t(c.db().controllerList.size()));
}

void ControllerInfo(const Call& c, Message& r) {
  SetBinaryReply(r, kReplySuccess, EncodeControllerBlock(MakeControllerBlock(*c.controller)));
}

void LogicalDriveCount(const Call& c, Message& r) {
  ReplyWord(r, uint32_t(c.db().logicalDriveList.size()));
}

void LogicalDriveInfo(const Call& c, Message& r) {
  SetBinaryReply(r, kReplySuccess,
                 EncodeLogicalDriveBlock(MakeLogicalDriveBlock(c.db(), *c.logicalDrive)));
}

void LogicalDriveActivity(const Call& c, Message& r) {
  SetBinaryReply(r, kReplySuccess, EncodeLogicalDriveActivity(*c.logicalDrive));
}

// The reply is a single byte, not the 4-byte word that the counts and numbers use.
void SmartState(const Call& c, Message& r) { ReplyByte(r, c.drive->smartState); }

// A rebuild is stopped before a check; nothing running is a failure.
void StopOperation(const Call& c, Message& r) {
  LogicalDriveRecord& ld = *c.logicalDrive;
  // Each branch returns, so one request stops at most one operation. With both flags set the first
  // request stops the rebuild, and a second one reaches the check once the rebuild flag is clear.
  // The initialization flag is not looked at here.
  if (ld.rebuildRunning != 0) return ReplyStatus(r, StopRebuildConfirmed(c.ctx, ld));
  if (ld.checkRunning != 0) return ReplyStatus(r, StopCheckConfirmed(c.ctx, ld));
  ReplyFailure(r);
}

void LogicalDriveNumber(const Call& c, Message& r) { ReplyWord(r, c.logicalDrive->number); }

void DriveNumber(const Call& c, Message& r) { ReplyWord(r, c.drive->number); }

enum class Forward : uint8_t { kSameRequest, kLogicalDriveNumber, kDriveNumber };

// The target answers the copy into the same reply. Targets serve every
// code forwarded to them; one that does not answers as the dispatcher would.
RowHandler ForwardTo(RequestGroup& target, int32_t code, Forward what) {
  // Capturing a reference by reference binds to the group itself, not to the parameter of
  // ForwardTo, so the row stays usable after the return. The group has to outlive the table.
  return [&target, code, what](const Call& c, Message& r) {
    uint32_t number = 0;
    const uint32_t* replacement = nullptr;
    if (what == Forward::kLogicalDriveNumber) number = c.logicalDrive->number;
    if (what == Forward::kDriveNumber) number = c.drive->number;
    // A null pointer leaves parameter word 1 as it came. Otherwise it points at the local number,
    // which lives until the copy has been made.
    if (what != Forward::kSameRequest) replacement = &number;
    const Message copy = ForwardedRequest(c.request, code, replacement);
    if (!target.Handle(copy, r)) ReplyFailure(r);
  };
}

// The controller text requests have no lookup here, so the target applies its own rule to
// parameter word 1.
std::vector<RequestRow> Rows(ForwardTargets t) {
  using L = Lookup;
  using F = Forward;
  return {
      {IDX_GET_CONTROLLER_COUNT, L::kNone, ControllerCount},
      {IDX_GET_CONTROLLER_INFO, L::kController, ControllerInfo},
      {IDX_GET_LOGICAL_DRIVE_COUNT, L::kNone, LogicalDriveCount},
      {IDX_GET_LOGICAL_DRIVE_INFO, L::kLogicalDriveAt, LogicalDriveInfo},
      {IDX_GET_LOGICAL_DRIVE_ACTIVITY, L::kLogicalDriveAt, LogicalDriveActivity},
      {IDX_START_REBUILD, L::kLogicalDriveAt,
       ForwardTo(t.logicalDrives, START_REBUILD, F::kLogicalDriveNumber)},
      {IDX_START_CONSISTENCY_CHECK, L::kLogicalDriveAt,
       ForwardTo(t.logicalDrives, START_CONSISTENCY_CHECK, F::kLogicalDriveNumber)},
      {IDX_GET_CONTROLLER_TYPE_TEXT, L::kNone,
       ForwardTo(t.controllers, GET_CONTROLLER_TYPE_TEXT, F::kSameRequest)},
      {IDX_GET_CONTROLLER_VERSION_TEXT, L::kNone,
       ForwardTo(t.controllers, GET_CONTROLLER_VERSION_TEXT, F::kSameRequest)},
      {IDX_GET_DRIVER_VERSION_TEXT, L::kNone,
       ForwardTo(t.controllers, GET_DRIVER_VERSION_TEXT, F::kSameRequest)},
      {IDX_GET_IRCD_VERSION_TEXT, L::kNone,
       ForwardTo(t.controllers, GET_IRCD_VERSION_TEXT, F::kSameRequest)},
      {IDX_GET_MOUNT_POINTS, L::kLogicalDriveAt,
       ForwardTo(t.logicalDrives, GET_LOGICAL_DRIVE_MOUNT_POINTS, F::kLogicalDriveNumber)},
      {IDX_RESERVED_1013, L::kNone, AlwaysNotReady},
      {IDX_GET_DRIVE_TEXT1, L::kIndexedDrive,
       ForwardTo(t.physicalDrives, GET_DRIVE_TEXT1, F::kDriveNumber)},
      {IDX_GET_DRIVE_MEDIA_ERROR_COUNT, L::kIndexedDrive,
       ForwardTo(t.physicalDrives, GET_DRIVE_MEDIA_ERROR_COUNT, F::kDriveNumber)},
      {IDX_GET_DRIVE_MEDIA_ERROR, L::kIndexedDrive,
       ForwardTo(t.physicalDrives, GET_DRIVE_MEDIA_ERROR, F::kDriveNumber)},
      {IDX_GET_DRIVE_SMART_STATE, L::kIndexedDrive, SmartState},
      {IDX_GET_DRIVE_LOGICAL_DRIVE, L::kIndexedDrive,
       ForwardTo(t.physicalDrives, GET_DRIVE_LOGICAL_DRIVE, F::kDriveNumber)},
      {IDX_GET_LOGICAL_DRIVE_ALLOWED_OPERATIONS, L::kLogicalDriveAt,
       ForwardTo(t.logicalDrives, GET_LOGICAL_DRIVE_ALLOWED_OPERATIONS, F::kLogicalDriveNumber)},
      {IDX_RESERVED_1020, L::kNone, AlwaysNotReady},
      {IDX_RESERVED_1021, L::kNone, AlwaysNotReady},
      {IDX_RESERVED_1022, L::kNone, AlwaysNotReady},
      {IDX_STOP_OPERATION, L::kLogicalDriveAt, StopOperation},
      {IDX_RESERVED_1024, L::kNone, AlwaysNotReady},
      {IDX_GET_LOGICAL_DRIVE_NUMBER, L::kLogicalDriveAt, LogicalDriveNumber},
      {IDX_GET_DRIVE_NUMBER, L::kIndexedDrive, DriveNumber},
  };
}

}  // namespace

// The data length and the words after the first stay as received, so a second parameter such as
// the media error index reaches the target. With number 5, the words {1, 0} become {5, 0} and
// still count 8 bytes.
Message ForwardedRequest(const Message& request, int32_t code, const uint32_t* number) {
  Message copy = request;
  copy.header.functionCode = code;
  if (number) StoreU32(copy.data.data(), *number);
  return copy;
}

IndexRequests::IndexRequests(HandlerContext& ctx, ForwardTargets targets)
    : TableGroup(ctx, kWindow, Rows(targets)) {}

}  // namespace orvik
