// The ways a request names a record: by number, by list position, by the
// drive address of the index-based requests. Each answers null when nothing
// matches; negative positions and addresses name nothing.
#pragma once

#include <cstdint>

#include "database/config_database.h"

namespace orvik {

// First drive of the drive list with that number.
PhysicalDriveRecord* FindDriveByNumber(const ConfigDatabase& db, uint32_t number);

// The record that many steps from the head of its list.
LogicalDriveRecord* IndexedLogicalDrive(const ConfigDatabase& db, int32_t position);
PhysicalDriveRecord* DriveAtPosition(const ConfigDatabase& db, int32_t position);

// First drive on controller a / 4, channel 1 for a mod 4 of 2 or 3 (else 0),
// device a mod 2: the parallel-ATA reading of a drive address, whatever the
// controllers' bus type.
PhysicalDriveRecord* IndexedDrive(const ConfigDatabase& db, int32_t address);

// The controller's channel with that channel number.
ChannelRecord* FindChannel(const ControllerRecord& controller, uint32_t number);
// The controller's channel at a list position (0 the first), or null.
const ChannelRecord* ChannelAt(const ControllerRecord& controller, size_t position);

}  // namespace orvik
