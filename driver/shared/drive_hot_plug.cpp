#include "driver/shared/drive_hot_plug.h"

#include "database/display_names.h"
#include "database/state_names.h"
#include "log/operation_events.h"

namespace orvik {
namespace {

// An inserted drive has no offline state to show.
const char* InsertedStateText(uint32_t state) {
  const char* name = state == kDriveOffline ? nullptr : DriveStateName(state);
  return name ? name : "?";
}

uint8_t ClientPosition(const ConfigDatabase& database, uint32_t position) {
  return uint8_t(ToClientDriveCode(database.FirstBusType(), position));
}

}  // namespace

LeavingDrive DescribeLeavingDrive(const ConfigDatabase& database, const PhysicalDriveRecord& drive,
                                  uint32_t state) {
  return LeavingDrive{drive.number, DrivePositionCode(drive.channel, drive.device), state,
                      PhysicalDriveDisplayName(database, drive)};
}

void ReportDriveRemoved(MessageLog& log, const char* module, EventRing* events,
                        const ConfigDatabase& database, const LeavingDrive& drive) {
  log.LogMessage(module, __LINE__, SEVERITY_WARNING, "Physical drive '%s' removed",
                 drive.name.c_str());
  if (events)
    PostDriveChangeEvent(*events, {.change = DriveChange::kRemoved,
                                   .drive = drive.number,
                                   .position = ClientPosition(database, drive.position),
                                   .previousState = drive.state});
}

void LogDriveInserted(MessageLog& log, const char* module, const ConfigDatabase& database,
                      const PhysicalDriveRecord& drive) {
  const std::string name = PhysicalDriveDisplayName(database, drive);
  log.LogMessage(module, __LINE__, SEVERITY_WARNING, "Physical drive '%s' inserted. Status : %s",
                 name.c_str(), InsertedStateText(drive.state));
}

void PostDriveInserted(EventRing* events, const ConfigDatabase& database,
                       const PhysicalDriveRecord& drive) {
  if (events)
    PostDriveChangeEvent(*events, {.change = DriveChange::kInserted,
                                   .drive = drive.number,
                                   .position = ClientPosition(
                                       database, DrivePositionCode(drive.channel, drive.device)),
                                   .newState = drive.state});
}

}  // namespace orvik
