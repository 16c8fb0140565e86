/*
 * Each operation makes one facade call and then reads the outcome from the records. The listing
 * test has to stand left of the &&: after a refresh the reference may name a record that is gone,
 * so its address is looked up first and its flag is read only when it was found.
 */
#include "handlers/operation_calls.h"

namespace orvik {

bool StillListed(const ConfigDatabase& db, const LogicalDriveRecord* ld) {
  return db.logicalDriveList.Contains(ld);
}

bool StillListed(const ConfigDatabase& db, const PhysicalDriveRecord* drive) {
  return db.physicalDriveList.Contains(drive);
}

bool StartCheckConfirmed(HandlerContext& ctx, LogicalDriveRecord& ld) {
  ctx.facade.StartConsistencyCheck(ld);
  return StillListed(ctx.database, &ld) && ld.checkRunning != 0;
}

bool StopCheckConfirmed(HandlerContext& ctx, LogicalDriveRecord& ld) {
  ctx.facade.StopConsistencyCheck(ld);
  return StillListed(ctx.database, &ld) && ld.checkRunning == 0;
}

bool StartRebuildConfirmed(HandlerContext& ctx, LogicalDriveRecord& ld) {
  ctx.facade.StartRebuild(ld, 0);
  return StillListed(ctx.database, &ld) && ld.rebuildRunning != 0;
}

bool StopRebuildConfirmed(HandlerContext& ctx, LogicalDriveRecord& ld) {
  ctx.facade.StopRebuild(ld);
  return StillListed(ctx.database, &ld) && ld.rebuildRunning == 0;
}

bool StopInitializationConfirmed(HandlerContext& ctx, LogicalDriveRecord& ld) {
  ctx.facade.StopInitialization(ld);
  return StillListed(ctx.database, &ld) && ld.initRunning == 0;
}

}  // namespace orvik
