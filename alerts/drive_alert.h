// An alert about one drive, with its controller, logical drive, number,
// position, serial and model filled in from its record.
#pragma once

#include "alerts/alert_event.h"
#include "database/records.h"

namespace orvik {

AlertEvent DriveAlert(const PhysicalDriveRecord& drive, AlertKind kind, std::string message);

}  // namespace orvik
