#include "handlers/logical_drive_requests.h"

#include "database/display_names.h"
#include "database/drive_selection.h"
#include "handlers/configuration_requests.h"
#include "handlers/driver_ops.h"
#include "handlers/operation_calls.h"
#include "handlers/operation_rules.h"
#include "protocol/display_texts.h"
#include "protocol/function_codes.h"
#include "protocol/replies.h"
#include "protocol/reply_blocks.h"

namespace orvik {
namespace {

constexpr CodeWindow kWindow = kHandlerGroupWindows[0];

bool IsSparePool(const LogicalDriveRecord& ld) { return ld.kind == SPARE_POOL_KIND; }

// A spare pool answers with an empty text and success, whatever size its record holds.
void SizeTextOf(const Call& c, Message& r) {
  const LogicalDriveRecord& ld = *c.logicalDrive;
  ReplyText(r, IsSparePool(ld) ? std::string() : SizeText(ld.size));
}

void NumberAtPosition(const Call& c, Message& r) { ReplyWord(r, c.logicalDrive->number); }

void MountPoints(const Call& c, Message& r) {
  std::optional<std::string> text = c.facade().GetMountPoints(*c.logicalDrive);
  // No text from the driver counts as success without data, not as a failure.
  if (!text) return ReplyStatus(r, true);
  ReplyText(r, *text);
}

void RaidText(const Call& c, Message& r) { ReplyText(r, RaidKindText(c.logicalDrive->kind)); }

void Name(const Call& c, Message& r) { ReplyText(r, LogicalDriveDisplayName(*c.logicalDrive)); }

void Count(const Call& c, Message& r) { ReplyWord(r, uint32_t(c.db().logicalDriveList.size())); }

void StateText(const Call& c, Message& r) { ReplyText(r, LogicalDriveStateText(*c.logicalDrive)); }

// The reply is a bit mask. An optimal mirror with nothing running under IRCD 3 gives 0b1101, for
// check, initialization and deletion; bit 1 stands for a rebuild.
void AllowedOperations(const Call& c, Message& r) {
  ReplyWord(r, LogicalDriveAllowedOperations(c.db(), *c.logicalDrive));
}

void Kind(const Call& c, Message& r) { ReplyWord(r, c.logicalDrive->kind); }

void Members(const Call& c, Message& r) { ReplyText(r, MembersText(*c.logicalDrive)); }

void StripeTextOf(const Call& c, Message& r) {
  ReplyText(r, StripeText(c.logicalDrive->kind, c.logicalDrive->stripeSize));
}

bool StripedKind(uint32_t kind) {
  return kind == kKindRaid0 || kind == kKindRaid1 || kind == kKindRaid10;
}

// Kinds outside StripedKind answer 0 even if their record holds a stripe size. RAID 1 counts as
// striped here, so a mirror with 64 in its record answers 64.
void StripeSize(const Call& c, Message& r) {
  const LogicalDriveRecord& ld = *c.logicalDrive;
  ReplyWord(r, StripedKind(ld.kind) ? ld.stripeSize : 0);
}

// The status of a logical drive that runs no operation.
LogicalDriveStatus IdleStatus(const LogicalDriveRecord& ld) {
  LogicalDriveStatus s;
  s.state = ld.state;
  s.secondsRemaining = ld.secondsRemaining;
  return s;
}

void ReplyLogicalDriveStatus(const LogicalDriveStatus& s, Message& r) {
  EncodeLogicalDriveStatus(s, r.data.data());
  SetWrittenReply(r, kReplySuccess, kLogicalDriveStatusSize);
}

// Out of line, so that the status of a logical drive that runs nothing
// costs no register saves for the progress lookup.
[[gnu::noinline]] void StatusWithProgress(const Call& c, Message& r) {
  ReplyLogicalDriveStatus(StatusOfLogicalDrive(c.ctx, *c.logicalDrive), r);
}

void Status(const Call& c, Message& r) {
  const LogicalDriveRecord& ld = *c.logicalDrive;
  if (ld.rebuildRunning != 0 || ld.checkRunning != 0 || ld.initRunning != 0)
    return StatusWithProgress(c, r);
  ReplyLogicalDriveStatus(IdleStatus(ld), r);
}

void Size(const Call& c, Message& r) { ReplyWord(r, c.logicalDrive->size); }

void StartCheck(const Call& c, Message& r) {
  LogicalDriveRecord& ld = *c.logicalDrive;
  // The rule is tested before the driver is asked, so a refused start, such as one on RAID 0,
  // causes no driver call.
  if (!CanStartConsistencyCheck(ld)) return ReplyFailure(r);
  ReplyStatus(r, StartCheckConfirmed(c.ctx, ld));
}

void StopCheck(const Call& c, Message& r) {
  LogicalDriveRecord& ld = *c.logicalDrive;
  // Any nonzero flag counts as running. Without one the request fails and the driver is not asked.
  if (ld.checkRunning == 0) return ReplyFailure(r);
  ReplyStatus(r, StopCheckConfirmed(c.ctx, ld));
}

// No rule is tested first: the driver is asked even for an optimal mirror, and the reply follows
// what StartRebuildConfirmed reports.
void StartRebuild(const Call& c, Message& r) {
  ReplyStatus(r, StartRebuildConfirmed(c.ctx, *c.logicalDrive));
}

// Unlike StopCheck, this does not look at the running flag before the call.
void StopRebuild(const Call& c, Message& r) {
  ReplyStatus(r, StopRebuildConfirmed(c.ctx, *c.logicalDrive));
}

void LastResult(const Call& c, Message& r) {
  SetBinaryReply(r, kReplySuccess, EncodeLastResult(c.logicalDrive->lastResult));
}

// Derived from the kind and not from the drivesPerSpan field of the record. RAID 0 with three
// members answers 3, RAID 1 and RAID 10 answer 2, and other kinds 0.
void DrivesPerSpan(const Call& c, Message& r) {
  const LogicalDriveRecord& ld = *c.logicalDrive;
  uint32_t n = 0;
  if (ld.kind == kKindRaid0)
    n = uint32_t(ld.members.size());
  else if (ld.kind == kKindRaid1 || ld.kind == kKindRaid10)
    n = 2;
  ReplyWord(r, n);
}

// Fixed by the kind as well: RAID 10 answers 2 however many spans are linked to the record.
void SpanCount(const Call& c, Message& r) {
  const uint32_t kind = c.logicalDrive->kind;
  ReplyWord(r, (kind == kKindRaid0 || kind == kKindRaid1) ? 1 : kind == kKindRaid10 ? 2 : 0);
}

// The fast-initialization setting is read first, whatever the parameter.
void StartInitialization(const Call& c, Message& r) {
  const int32_t fastSetting = FastInitializationSetting(c.facade());
  LogicalDriveRecord* ld = c.p1 == -1 ? nullptr : c.db().FindLogicalDrive(uint32_t(c.p1));
  if (!ld) return ReplyInvalidParameter(r);
  if (!CanStartInitialization(c.db(), *ld)) return ReplyFailure(r);
  // An unreadable setting (-1) counts as fast.
  const bool full = fastSetting == 0;
  ReplyStatus(r, c.facade().StartInitialization(*ld, full).ok());
}

void StopInitialization(const Call& c, Message& r) {
  LogicalDriveRecord& ld = *c.logicalDrive;
  if (ld.initRunning == 0) return ReplyFailure(r);
  ReplyStatus(r, StopInitializationConfirmed(c.ctx, ld));
}

// 0 for a logical drive without spans.
void Start(const Call& c, Message& r) {
  const SpanLink* first = c.logicalDrive->spans.head();
  ReplyWord(r, first ? first->start : 0);
}

// The table mixes two ways to name a logical drive: GET_LOGICAL_DRIVE_NUMBER takes a list
// position, while the other rows with a lookup take its number. GET_LOGICAL_DRIVE_START has the
// IRCD version tested ahead of its parameter, so an older version is reported even when the
// parameter is missing.
std::vector<RequestRow> Rows() {
  using L = Lookup;
  constexpr Access kReads = Access::kReadsOnly;
  std::vector<RequestRow> rows = {
      {GET_LOGICAL_DRIVE_SIZE_TEXT, L::kLogicalDrive, SizeTextOf, Check::kNone, kReads},
      {GET_LOGICAL_DRIVE_NUMBER, L::kLogicalDriveAt, NumberAtPosition, Check::kNone, kReads},
      {GET_LOGICAL_DRIVE_MOUNT_POINTS, L::kLogicalDrive, MountPoints},
      {GET_LOGICAL_DRIVE_RAID_TEXT, L::kLogicalDrive, RaidText, Check::kNone, kReads},
      {GET_LOGICAL_DRIVE_NAME, L::kLogicalDrive, Name, Check::kNone, kReads},
      {GET_LOGICAL_DRIVE_COUNT, L::kNone, Count, Check::kNone, kReads},
      {GET_LOGICAL_DRIVE_STATE_TEXT, L::kLogicalDrive, StateText, Check::kNone, kReads},
      {RESERVED_108, L::kNone, AlwaysNotReady},
      {GET_LOGICAL_DRIVE_ALLOWED_OPERATIONS, L::kLogicalDrive, AllowedOperations},
      {GET_LOGICAL_DRIVE_KIND, L::kLogicalDrive, Kind, Check::kNone, kReads},
      {GET_LOGICAL_DRIVE_MEMBERS, L::kLogicalDrive, Members, Check::kNone, kReads},
      {GET_LOGICAL_DRIVE_STRIPE_TEXT, L::kLogicalDrive, StripeTextOf, Check::kNone, kReads},
      {GET_LOGICAL_DRIVE_STRIPE_SIZE, L::kLogicalDrive, StripeSize, Check::kNone, kReads},
      {GET_LOGICAL_DRIVE_STATUS, L::kLogicalDrive, Status, Check::kNone, kReads},
      {GET_LOGICAL_DRIVE_SIZE, L::kLogicalDrive, Size, Check::kNone, kReads},
      {START_CONSISTENCY_CHECK, L::kLogicalDrive, StartCheck},
      {STOP_CONSISTENCY_CHECK, L::kLogicalDrive, StopCheck},
      {START_REBUILD, L::kLogicalDrive, StartRebuild},
      {STOP_REBUILD, L::kLogicalDrive, StopRebuild},
      {RESERVED_154, L::kNone, AlwaysFail},
      {GET_LAST_OPERATION_RESULT, L::kLogicalDrive, LastResult},
      {GET_DRIVES_PER_SPAN, L::kLogicalDrive, DrivesPerSpan, Check::kNone, kReads},
      {GET_SPAN_COUNT, L::kLogicalDrive, SpanCount, Check::kNone, kReads},
      {RESERVED_164, L::kNone, AlwaysFail},
      {START_INITIALIZATION, L::kNone, StartInitialization},
      {STOP_INITIALIZATION, L::kLogicalDrive, StopInitialization},
      {RESERVED_167, L::kNone, AlwaysFail},
      {GET_LOGICAL_DRIVE_START, L::kLogicalDrive, Start, Check::kIrcd3First, kReads},
  };
  // The rows are moved out of the returned container, which the loop keeps alive until it ends if
  // it is a temporary.
  for (RequestRow& row : ConfigurationRequestRows()) rows.push_back(std::move(row));
  return rows;
}

// The logical drive whose progress a rebuild of `ld` shows.
const LogicalDriveRecord& RebuildOwner(const ConfigDatabase& db, const LogicalDriveRecord& ld) {
  // Just the first span and its first drive are followed. A missing link on the way, or a drive
  // without a mirrored logical drive, falls back to the record itself.
  const SpanLink* first = ld.spans.head();
  if (!first || !first->span) return ld;
  const DriveLink* drive = first->span->drives.head();
  if (!drive || !drive->drive) return ld;
  const LogicalDriveRecord* mirror = FindMirroredLogicalDrive(db, *drive->drive);
  return mirror ? *mirror : ld;
}

}  // namespace

LogicalDriveStatus StatusOfLogicalDrive(HandlerContext& ctx, const LogicalDriveRecord& ld) {
  LogicalDriveStatus s = IdleStatus(ld);
  if (ld.rebuildRunning != 0) {
    s.operation = RunningOperation::kRebuild;
    s.progress = GetOperationProgress(ctx.progressLock, RebuildOwner(ctx.database, ld));
  } else if (ld.checkRunning != 0) {
    s.operation = RunningOperation::kCheck;
    s.progress = GetOperationProgress(ctx.progressLock, ld);
  } else if (ld.initRunning != 0) {
    s.operation = RunningOperation::kInitialization;
    s.progress = GetOperationProgress(ctx.progressLock, ld);
  }
  return s;
}

LogicalDriveRequests::LogicalDriveRequests(HandlerContext& ctx)
    : TableGroup(ctx, kWindow, Rows()) {}

}  // namespace orvik
