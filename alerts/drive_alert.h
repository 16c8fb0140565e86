// An alert about one drive, with its controller, logical drive, number,
// position, serial and model filled in from its record.
#pragma once

#include "alerts/alert_event.h"
#include "database/config_database.h"

namespace orvik {

AlertEvent DriveAlert(const ConfigDatabase& db, const PhysicalDriveRecord& drive, AlertKind kind,
                      std::string message);

}  // namespace orvik
