// Alerts filled in from the records: a drive's controller, logical drive,
// number, position, stable name, serial and model; a logical drive's
// controller, disk and the state of its drives.
#pragma once

#include "alerts/alert_event.h"
#include "database/config_database.h"
#include "database/records.h"

namespace orvik {

// "controller 0 PORT # 2": the label the daemon shows for the drive's slot.
std::string DriveStableName(const ConfigDatabase& db, const PhysicalDriveRecord& drive);
// The same with " (serial TEXT)", for sentences.
std::string DriveSentenceName(const ConfigDatabase& db, const PhysicalDriveRecord& drive);

AlertEvent DriveAlert(const ConfigDatabase& db, const PhysicalDriveRecord& drive, AlertKind kind,
                      std::string message);

// "Logical Drive#0 is Degraded." and a line per member drive.
std::string ArrayDetails(const ConfigDatabase& db, const LogicalDriveRecord& logicalDrive);
// The logical drive's number, controller, disk and details.
void ApplyLogicalDrive(const ConfigDatabase& db, const LogicalDriveRecord& logicalDrive,
                       AlertEvent& e);

}  // namespace orvik
