/*
 * Builds alerts from the configuration records, copying numbers and names into texts so that the
 * event holds no pointer into the database. DriveAlert fills in the drive's own fields and then
 * lets ApplyLogicalDrive add those of its array, unless that is a spare pool. ApplyLogicalDrive in
 * turn takes the mail's array text from ArrayDetails.
 */
#include "alerts/drive_alert.h"

#include "database/display_names.h"
#include "database/drive_selection.h"
#include "database/state_names.h"
#include "log/operation_events.h"
#include "protocol/display_texts.h"

namespace orvik {
namespace {

// A drive without a controller record is shown as on controller 0.
long ControllerOf(const PhysicalDriveRecord& d) {
  return d.controller ? long(d.controller->number) : 0;
}

// The bus type is the database's first one, not looked up per drive, and the same value must serve
// both the code's conversion and its text.
std::string Label(const ConfigDatabase& db, const PhysicalDriveRecord& d) {
  const uint32_t bus = db.FirstBusType();
  return DriveAddressText(bus, int32_t(ToClientDriveCode(bus, DrivePositionCode(d))));
}

}  // namespace

std::string DriveStableName(const ConfigDatabase& db, const PhysicalDriveRecord& d) {
  return StableDriveName(ControllerOf(d), Label(db, d));
}

std::string DriveSentenceName(const ConfigDatabase& db, const PhysicalDriveRecord& d) {
  return StableDriveNameWithSerial(ControllerOf(d), Label(db, d), d.text3);
}

// Time and host stay unset here, to be stamped when the alert is raised.
AlertEvent DriveAlert(const ConfigDatabase& db, const PhysicalDriveRecord& d, AlertKind kind,
                      std::string message) {
  AlertEvent e;
  e.kind = kind;
  e.controller = std::to_string(ControllerOf(d));
  e.drive = std::to_string(d.number);
  e.driveName = DriveStableName(db, d);
  e.position = std::to_string(DrivePositionCode(d));
  e.serial = d.text3;
  e.model = d.text2;
  // A spare's pool is no logical drive of the administrator's.
  if (d.logicalDrive && d.logicalDrive->kind != SPARE_POOL_KIND)
    ApplyLogicalDrive(db, *d.logicalDrive, e);
  e.message = std::move(message);
  return e;
}

std::string ArrayDetails(const ConfigDatabase& db, const LogicalDriveRecord& ld) {
  // The name can be null, which must not reach the string; "?" takes its place, as for the drives
  // below.
  const char* state = LogicalDriveStateName(ld.state);
  std::string text = LogicalDriveDisplayName(ld) + " is " + (state ? state : "?") + ".";
  for (const DriveLink& link : ld.members) {
    // A member link may have no drive; it gets no line.
    if (!link.drive) continue;
    const PhysicalDriveRecord& d = *link.drive;
    const char* driveState = DriveStateName(d.state);
    text += "\n  " + DriveSentenceName(db, d) + ": " + (driveState ? driveState : "?");
  }
  return text;
}

void ApplyLogicalDrive(const ConfigDatabase& db, const LogicalDriveRecord& ld, AlertEvent& e) {
  e.logicalDrive = std::to_string(ld.number);
  // This replaces the controller DriveAlert took from the drive; an array without one leaves that
  // value standing.
  if (ld.controller) e.controller = std::to_string(ld.controller->number);
  e.logicalDriveDevice = std::string(ld.DevicePath());
  e.details = ArrayDetails(db, ld);
}

}  // namespace orvik
