// The database build from the configuration and spare tables.
#include <string>

#include "driver/classic/classic_backend.h"
#include "driver/classic/classic_records.h"

namespace orvik {

DriverResult ClassicBackend::ReadLogicalDrives() {
  ConfigDatabase* database = db();
  if (!database) return DriverResult::Failed();
  classic::ConfigTable table;
  int r = transport_.ReadConfigTable(&table);
  if (r < 0) return DriverResult::FromStatus(r);
  database->ircdVersion.majorVersion = uint16_t(table.ircdMajorDigit - '0');
  database->ircdVersion.minorVersion = uint16_t(table.ircdMinorDigit - '0');
  for (size_t k = 0; k < table.UsableEntryCount(); ++k) {
    const classic::LogicalDriveEntry& e = table.entries[k];
    std::unique_ptr<LogicalDriveRecord> ld = database->NewRecord<LogicalDriveRecord>();
    if (!ld) return DriverResult::Done(OutOfMemory(__LINE__) == 0);
    ld->number = uint32_t(e.id);
    ld->driverId = e.id;
    ld->kind = e.kind;
    ClearOperationDrives(*ld);
    RefreshLogicalDriveState(*ld, true);
    ld->size = e.sizeSectors / 2;
    ld->stripeSize = e.stripeSectors / 2;
    ld->drivesPerSpan = e.driverValue;
    database->AddLogicalDrive(std::move(ld));
  }
  return DriverResult::Ok();
}

// Creates the record, links it to its controller and hands it to the database, which owns it from
// then on. On failure the result is null and *status is set; on success *status is left untouched,
// so callers set it to 0 first.
PhysicalDriveRecord* ClassicBackend::AddDrive(const classic::DriveEntry& entry, int* status) {
  ConfigDatabase& database = *db();
  ControllerRecord* controller = database.FindController(entry.controller);
  if (!controller) {
    log_.TraceMessage(TRACE_ERRORS, "Drive entry of unknown controller " +
                                        std::to_string(entry.controller) + "\n");
    *status = -1;
    return nullptr;
  }
  std::unique_ptr<PhysicalDriveRecord> drive = database.NewRecord<PhysicalDriveRecord>();
  if (!drive) {
    *status = OutOfMemory(__LINE__);
    return nullptr;
  }
  FillClassicDrive(*drive, entry);
  if (!database.LinkDriveToController(*drive, *controller)) {
    *status = OutOfMemory(__LINE__);
    return nullptr;
  }
  return database.InsertPhysicalDrive(std::move(drive));
}

// The pool is an ordinary logical drive record with a reserved number and driver id. That id
// differs from 0, so something the driver reports for logical drive 0 cannot be matched to the
// pool.
LogicalDriveRecord* ClassicBackend::AddSparePool() {
  ConfigDatabase& database = *db();
  std::unique_ptr<LogicalDriveRecord> pool = database.NewRecord<LogicalDriveRecord>();
  if (!pool) {
    OutOfMemory(__LINE__);
    return nullptr;
  }
  pool->number = kSparePoolNumber;
  pool->driverId = kClassicSparePoolId;
  pool->kind = SPARE_POOL_KIND;
  ClearOperationDrives(*pool);
  return database.AddLogicalDrive(std::move(pool));
}

DriverResult ClassicBackend::ReadPhysicalDrives() {
  ConfigDatabase* database = db();
  if (!database) return DriverResult::Failed();
  classic::ConfigTable table;
  int r = transport_.ReadConfigTable(&table);
  if (r < 0) return DriverResult::FromStatus(r);
  for (size_t k = 0; k < table.UsableEntryCount(); ++k) {
    const classic::LogicalDriveEntry& e = table.entries[k];
    LogicalDriveRecord* ld = FindClassicLogicalDrive(*database, e.id);
    if (!ld) return DriverResult::Failed();
    for (size_t slot = 0; slot < e.UsableSlotCount(); ++slot) {
      const classic::DriveEntry& entry = e.slots[slot];
      if (entry.Empty() || !entry.Present()) continue;
      int status = 0;
      PhysicalDriveRecord* drive = AddDrive(entry, &status);
      if (!drive) return DriverResult::Failed();
      drive->memberIndex = uint32_t(slot);
      drive->smartState = 1;
      if (!database->LinkDriveToLogicalDrive(*drive, *ld))
        return DriverResult::Done(OutOfMemory(__LINE__) == 0);
      ReadErrorLogOf(*drive, nullptr);
    }
    LinkClassicPartners(*database, *ld);
  }
  classic::SpareTable spares;
  r = transport_.ReadSpareTable(&spares);
  if (r < 0) return DriverResult::FromStatus(r);
  if (spares.UsableCount() != 0) {
    LogicalDriveRecord* pool = AddSparePool();
    if (!pool) return DriverResult::Failed();
    for (size_t i = 0; i < spares.UsableCount(); ++i) {
      const classic::DriveEntry& entry = spares.entries[i];
      if (entry.Empty() || !entry.Present()) continue;
      int status = 0;
      PhysicalDriveRecord* drive = AddDrive(entry, &status);
      if (!drive) return DriverResult::Failed();
      if (!database->LinkDriveToLogicalDrive(*drive, *pool))
        return DriverResult::Done(OutOfMemory(__LINE__) == 0);
      drive->errorLog.fill(0);
    }
  }
  database->NumberPhysicalDrives();
  return DriverResult::Ok();
}

}  // namespace orvik
