// A drive's new state as the MP and MP133 backends report it: message (and
// for a physical drive wall text) and client event, under the backend's
// module.
#pragma once

#include <cstdint>

#include "database/config_database.h"
#include "log/event_ring.h"
#include "log/message_log.h"

namespace orvik {

// Text of a state change; null for hot spare, rebuilding and unknown codes,
// which are not reported (the classic backend posts events for the same
// states).
const char* DriveStateChangeText(uint32_t state);

// Reports `drive` going to `state` at driver position `position` when the
// state has a text; the caller stores the state. `events` may be null.
void ReportDriveStateChange(MessageLog& log, const char* module, EventRing* events,
                            const ConfigDatabase& database, const PhysicalDriveRecord& drive,
                            uint32_t position, uint32_t state);

// Reports `ld` having gone from `before` to its current state.
void ReportLogicalDriveStateChange(MessageLog& log, const char* module, EventRing* events,
                                   const LogicalDriveRecord& ld, uint32_t before);

}  // namespace orvik
