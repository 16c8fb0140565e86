/*
 * Turns the states, kinds and running flags of the records into yes or no answers, and packs those
 * answers into one bit mask per logical drive or drive. The request handlers ask the same drive
 * rules before they act, so a mask bit and the matching request agree as long as the records have
 * not changed in between. Several rules branch on the IRCD major version held in the database,
 * because the older model ties more of them to the logical drive and the mirror partner.
 */
#include "handlers/operation_rules.h"

#include "database/drive_selection.h"

namespace orvik {
namespace {

bool Mirrored(uint32_t kind) { return kind == kKindRaid1 || kind == kKindRaid10; }

bool AnyOperationRunning(const LogicalDriveRecord& ld) {
  return ld.rebuildRunning != 0 || ld.checkRunning != 0 || ld.initRunning != 0;
}

}  // namespace

bool SpanOperationRunning(const ConfigDatabase& db, uint32_t spanNumber) {
  for (const SpanRecord* span = db.spanList.head(); span; span = span->next) {
    if (span->number != spanNumber) continue;
    // Links without a logical drive are skipped and count as idle.
    for (const LogicalDriveLink* l = span->logicalDrives.head(); l; l = l->next)
      if (l->logicalDrive && AnyOperationRunning(*l->logicalDrive)) return true;
    return false;
  }
  return false;
}

bool FirstSpanOperationRunning(const ConfigDatabase& db, const LogicalDriveRecord& ld) {
  const SpanLink* first = ld.spans.head();
  // Only the span's number is passed on, so the lookup runs over the database's span list again.
  return first && first->span && SpanOperationRunning(db, first->span->number);
}

bool CanStartConsistencyCheck(const LogicalDriveRecord& ld) {
  return Mirrored(ld.kind) && ld.state == kLogicalDriveOptimal && ld.checkRunning == 0 &&
         ld.initRunning == 0;
}

// The opposite of the check's state condition: a mirror that is optimal has nothing to rebuild, so
// the check and rebuild bits cannot both be set.
bool CanStartRebuild(const LogicalDriveRecord& ld) {
  return Mirrored(ld.kind) && ld.state != kLogicalDriveOptimal && ld.rebuildRunning == 0;
}

bool CanStartInitialization(const ConfigDatabase& db, const LogicalDriveRecord& ld) {
  return db.IrcdMajorAbove2() && ld.state == kLogicalDriveOptimal && ld.checkRunning == 0 &&
         ld.initRunning == 0;
}

bool CanDeleteLogicalDrive(const ConfigDatabase& db, const LogicalDriveRecord& ld) {
  return db.IrcdMajorAbove2() && !FirstSpanOperationRunning(db, ld);
}

uint32_t LogicalDriveAllowedOperations(const ConfigDatabase& db, const LogicalDriveRecord& ld) {
  uint32_t mask = 0;
  if (CanStartConsistencyCheck(ld)) mask |= kCanStartCheckBit;
  if (CanStartRebuild(ld)) mask |= kCanStartRebuildBit;
  if (CanStartInitialization(db, ld)) mask |= kCanStartInitializationBit;
  if (CanDeleteLogicalDrive(db, ld)) mask |= kCanDeleteBit;
  return mask;
}

bool CanFailDrive(const ConfigDatabase& db, const PhysicalDriveRecord& drive) {
  const uint32_t s = drive.state;
  if (db.IrcdMajorIs3()) return s != kDriveFailed && s != kDriveRebuilding && s != kDriveReady;
  // Under the older model a drive may be failed only while its mirror partner is online to carry
  // the data; drives of the spare pool are refused.
  if (s == kDriveFailed || s == kDriveRebuilding) return false;
  if (!drive.logicalDrive || drive.logicalDrive->kind == SPARE_POOL_KIND) return false;
  return drive.partner && drive.partner->state == kDriveOnline;
}

bool CanMakeHotSpare(const PhysicalDriveRecord& drive) {
  return drive.state != kDriveOnline && drive.state != kDriveHotSpare &&
         drive.state != kDriveRebuilding;
}

bool CanRestoreDrive(const ConfigDatabase& db, const PhysicalDriveRecord& drive) {
  return db.IrcdMajorAbove2() && drive.state == kDriveFailed && drive.logicalDrive != nullptr;
}

bool CanRebuildDrive(const ConfigDatabase& db, const PhysicalDriveRecord& drive) {
  if (db.IrcdMajorAbove2()) {
    // A member of a mirror must itself have failed and its span must be idle. Any other drive must
    // be a hot spare with something to rebuild from.
    if (const LogicalDriveRecord* mirror = FindMirroredLogicalDrive(db, drive))
      return drive.state == kDriveFailed && !FirstSpanOperationRunning(db, *mirror);
    return drive.state == kDriveHotSpare && FindRebuildSource(db, drive) != nullptr;
  }
  const LogicalDriveRecord* ld = drive.logicalDrive;
  if (!ld) return false;
  if (Mirrored(ld->kind))
    return drive.state == kDriveFailed && ld->rebuildRunning == 0 && ld->checkRunning == 0;
  if (ld->kind == SPARE_POOL_KIND) return FindRebuildSource(db, drive) != nullptr;
  return false;
}

bool CanStopDriveRebuild(const ConfigDatabase& db, const PhysicalDriveRecord& drive) {
  if (drive.state != kDriveRebuilding || !drive.logicalDrive) return false;
  const uint8_t address = DriveAddress(db, drive);
  for (uint8_t target : drive.logicalDrive->targetDrives) {
    // 0xFF ends the target list: with targets 3, 2, 0xFF a drive at address 2 matches, with 3,
    // 0xFF it does not.
    if (target == 0xFF) break;
    if (target == address) return true;
  }
  return false;
}

uint8_t DriveAllowedOperations(const ConfigDatabase& db, const PhysicalDriveRecord& drive) {
  uint8_t mask = 0;
  if (CanStopDriveRebuild(db, drive)) mask |= kCanStopDriveRebuildBit;
  if (CanRebuildDrive(db, drive)) mask |= kCanRebuildDriveBit;
  if (CanFailDrive(db, drive)) mask |= kCanFailDriveBit;
  if (CanMakeHotSpare(drive)) mask |= kCanMakeHotSpareBit;
  if (CanRestoreDrive(db, drive)) mask |= kCanRestoreDriveBit;
  // Not a permission but a hint that there are media error entries to read.
  if (drive.mediaErrorCount() > 0) mask |= kHasMediaErrorsBit;
  return mask;
}

}  // namespace orvik
