/*
 * Builds an alert from a drive's record; without a controller the number given is 0, and without a
 * logical drive that field stays empty.
 */
#include "alerts/drive_alert.h"

#include "database/display_names.h"

namespace orvik {

AlertEvent DriveAlert(const PhysicalDriveRecord& d, AlertKind kind, std::string message) {
  AlertEvent e;
  e.kind = kind;
  e.controller = std::to_string(d.controller ? d.controller->number : 0);
  e.drive = std::to_string(d.number);
  e.position = std::to_string(DrivePositionCode(d));
  e.serial = d.text3;
  e.model = d.text2;
  if (d.logicalDrive) e.logicalDrive = std::to_string(d.logicalDrive->number);
  e.message = std::move(message);
  return e;
}

}  // namespace orvik
