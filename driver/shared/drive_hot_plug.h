// A drive that left or joined, as the MP and MP133 backends report it: the
// message under the backend's module and the client event the alerts
// follow (DriveRemoved, DriveInserted).
#pragma once

#include <cstdint>
#include <string>

#include "database/config_database.h"
#include "log/event_ring.h"
#include "log/message_log.h"

namespace orvik {

// What a removal report needs of a drive, kept from before its record goes.
struct LeavingDrive {
  uint32_t number = 0;
  uint32_t position = 0;  // position code on its controller
  uint32_t state = 0;     // the state it had while it was there
  std::string name;
};

LeavingDrive DescribeLeavingDrive(const ConfigDatabase& database, const PhysicalDriveRecord& drive,
                                  uint32_t state);

// `events` may be null.
void ReportDriveRemoved(MessageLog& log, const char* module, EventRing* events,
                        const ConfigDatabase& database, const LeavingDrive& drive);

// The line at once; the event once the drives carry the numbers they keep
// (after the scan's renumbering).
void LogDriveInserted(MessageLog& log, const char* module, const ConfigDatabase& database,
                      const PhysicalDriveRecord& drive);
void PostDriveInserted(EventRing* events, const ConfigDatabase& database,
                       const PhysicalDriveRecord& drive);

}  // namespace orvik
