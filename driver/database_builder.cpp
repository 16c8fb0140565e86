/*
 * Fills the configuration database from the driver, refreshes it in place, and reads it again
 * after the driver has been away. A recreation can carry the old drive states and running
 * operations across the clearing, so that changes made meanwhile still get reported. Refreshing
 * and reading again lower databaseValid first and raise it at the end; a read that fails returns
 * with the flag still down.
 */
#include "driver/database_builder.h"

#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "driver/shared/drive_hot_plug.h"

namespace orvik {
namespace {

// What a logical drive's running rebuild or check leaves behind for the
// report of its end.
struct RunningOperation {
  uint32_t rebuildRunning = 0;
  uint32_t checkRunning = 0;
  uint32_t operationOrigin = 0;
  uint32_t operationErrors = 0;
  uint32_t startedHere = 0;
  std::array<uint8_t, 32> sourceDrives{};
  std::array<uint8_t, 32> targetDrives{};
};

// Copies the operation fields by logical drive number, so that they outlive ClearDatabase. An idle
// drive gets no entry, and RestoreEndedOperations then leaves it alone.
std::map<uint32_t, RunningOperation> RunningOperations(const ConfigDatabase& db) {
  std::map<uint32_t, RunningOperation> running;
  for (const LogicalDriveRecord& ld : db.logicalDriveList) {
    if (ld.rebuildRunning == 0 && ld.checkRunning == 0) continue;
    // The values are matched to the fields of RunningOperation by position. Several neighbours
    // share a type, so a changed order would still compile and mix them up.
    running[ld.number] = {ld.rebuildRunning,  ld.checkRunning, ld.operationOrigin,
                          ld.operationErrors, ld.startedHere,  ld.sourceDrives,
                          ld.targetDrives};
  }
  return running;
}

// Marks an operation as running again when it ran before the clearing and the new read shows the
// drive idle. With rebuildRunning 1 before and 0 now, the record goes back to 1, and the end is
// left to be noticed later. Entries whose drive number is gone are ignored.
void RestoreEndedOperations(ConfigDatabase& db,
                            const std::map<uint32_t, RunningOperation>& running) {
  for (LogicalDriveRecord& ld : db.logicalDriveList) {
    auto it = running.find(ld.number);
    // Still running: the build took it over as at a start.
    if (it == running.end() || ld.rebuildRunning != 0 || ld.checkRunning != 0) continue;
    const RunningOperation& op = it->second;
    ld.rebuildRunning = op.rebuildRunning;
    ld.checkRunning = op.checkRunning;
    ld.operationOrigin = op.operationOrigin;
    ld.operationErrors = op.operationErrors;
    ld.startedHere = op.startedHere;
    ld.sourceDrives = op.sourceDrives;
    ld.targetDrives = op.targetDrives;
  }
}

using DriveKeyOf = std::tuple<uint32_t, uint8_t, uint8_t>;  // controller, channel, device

// The key names a position, not a particular disk: another drive in the same place gets the same
// key. A record without a controller counts as controller 0.
DriveKeyOf DriveKey(const PhysicalDriveRecord& pd) {
  return {pd.controller ? pd.controller->number : 0, pd.channel, pd.device};
}

// The states the daemon last saw, so that what changed while the driver was
// away is reported by the next poll like any other change; each drive as a
// removal report names it.
struct LastSeenStates {
  std::map<uint32_t, uint32_t> logicalDrives;  // by number
  std::map<DriveKeyOf, LeavingDrive> drives;
};

// Has to run before the database is cleared, since the removal descriptions are made from the old
// records and the old database.
LastSeenStates StatesSeen(const ConfigDatabase& db) {
  LastSeenStates seen;
  for (const LogicalDriveRecord& ld : db.logicalDriveList) seen.logicalDrives[ld.number] = ld.state;
  for (const PhysicalDriveRecord& pd : db.physicalDriveList)
    seen.drives.emplace(DriveKey(pd), DescribeLeavingDrive(db, pd, pd.state));
  return seen;
}

// Replaces the states just read with the remembered ones. A drive that was not known before keeps
// the state just read, and an empty `seen` changes nothing.
void RestoreStatesSeen(ConfigDatabase& db, const LastSeenStates& seen) {
  for (LogicalDriveRecord& ld : db.logicalDriveList) {
    auto it = seen.logicalDrives.find(ld.number);
    if (it != seen.logicalDrives.end()) ld.state = it->second;
  }
  for (PhysicalDriveRecord& pd : db.physicalDriveList) {
    auto it = seen.drives.find(DriveKey(pd));
    if (it != seen.drives.end()) pd.state = it->second.state;
  }
}

constexpr const char* kBuilderModule = "DatabaseBuilder";

// Drives pulled or put in while the driver was away: no scan saw them go or
// come, so they are reported here, as a scan reports them.
void ReportDrivesChangedMeanwhile(DriverFacade& driver, const ConfigDatabase& db,
                                  std::map<DriveKeyOf, LeavingDrive> gone) {
  // `gone` starts with all drives known before, and each drive found now strikes out its key. What
  // remains was removed, and a drive with nothing to strike out is new. With A and B before and B
  // and C now, A is reported removed and C inserted.
  std::vector<const PhysicalDriveRecord*> inserted;
  for (const PhysicalDriveRecord& pd : db.physicalDriveList)
    if (gone.erase(DriveKey(pd)) == 0) inserted.push_back(&pd);
  EventRing* events = driver.services().events;
  for (const auto& [key, leaving] : gone)
    ReportDriveRemoved(driver.log(), kBuilderModule, events, db, leaving);
  for (const PhysicalDriveRecord* pd : inserted) {
    LogDriveInserted(driver.log(), kBuilderModule, db, *pd);
    PostDriveInserted(events, db, *pd);
  }
}

}  // namespace

// Stops at the first failed step that is checked and returns its result, so databaseValid is
// raised only after all the reads succeeded. It takes no lock itself; RunFirstBuild holds the
// database mutex around it.
DriverResult DatabaseBuilder::BuildDatabase() {
  DriverResult r = driver_.GetDriverVersion(&database_.driverVersion);
  if (!r.ok()) return r;
  if (!(r = driver_.GetIrcdVersion(&database_.ircdVersion)).ok()) return r;
  driver_.GetControllerFeatures(&database_.controllerFeatures);
  if (!(r = driver_.ReadControllers()).ok()) return r;
  if (!(r = driver_.ReadLogicalDrives()).ok()) return r;
  if (!(r = driver_.ReadPhysicalDrives()).ok()) return r;
  if (driver_.HasDriverInfo()) driver_.StartEventLogCollection();
  flags_.databaseValid.store(true);
  return r;
}

DriverResult DatabaseBuilder::RunFirstBuild() {
  DriverResult r = DriverResult::Failed();
  {
    std::lock_guard<DatabaseMutex> l(database_.mutex());
    r = BuildDatabase();
  }
  // Raised after a failed build too: it tells that the first attempt is over, while databaseValid
  // tells whether it succeeded.
  flags_.databaseReady.store(true);
  return r;
}

void DatabaseBuilder::RefreshDatabase() {
  refreshes_.fetch_add(1);
  flags_.databaseValid.store(false);
  if (database_.IrcdMajorIs3()) {
    // The rescan has to stay between the begin and end calls, so no early return belongs in here.
    driver_.BeginDriveRescan();
    driver_.RescanPhysicalDrives();
    driver_.EndDriveRescan();
  } else {
    driver_.CheckInsertedDrives();
    driver_.CheckDriveChanges();
  }
  driver_.CheckSmartStatus();
  // Set before databaseValid, so that whoever sees the database valid again can already see that
  // it was refreshed.
  flags_.configRefreshed.store(true);
  flags_.databaseValid.store(true);
}

// Reads only the logical and physical drives again; versions and controllers are not read here.
// Without keepOperations both snapshots stay empty, so the restore steps do nothing and no drive
// is reported as changed.
DriverResult DatabaseBuilder::RecreateDatabase(bool keepOperations) {
  flags_.databaseValid.store(false);
  std::map<uint32_t, RunningOperation> running;
  LastSeenStates seen;
  if (keepOperations) {
    running = RunningOperations(database_);
    seen = StatesSeen(database_);
  }
  ClearDatabase(false);
  DriverResult r = driver_.ReadLogicalDrives();
  if (!r.ok()) return r;
  if (!(r = driver_.ReadPhysicalDrives()).ok()) return r;
  // Both restores need the newly read lists, and RestoreStatesSeen must come before seen.drives is
  // moved into the report below.
  RestoreEndedOperations(database_, running);
  RestoreStatesSeen(database_, seen);
  if (keepOperations) ReportDrivesChangedMeanwhile(driver_, database_, std::move(seen.drives));
  driver_.CheckSmartStatus();
  flags_.configRefreshed.store(true);
  flags_.databaseValid.store(true);
  return r;
}

DriverResult DatabaseBuilder::ReadAgainAfterDriverReturned() {
  // With controllers already known, the drives are enough. An empty list leads to a full build,
  // including versions and controllers, with no earlier states to compare.
  if (!database_.controllerList.empty()) return RecreateDatabase(true);
  flags_.databaseValid.store(false);
  ClearDatabase(false);
  DriverResult r = BuildDatabase();
  if (r.ok()) flags_.configRefreshed.store(true);
  return r;
}

void DatabaseBuilder::ClearDatabase(bool all) { database_.ClearDatabase(all); }

}  // namespace orvik
