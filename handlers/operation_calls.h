// Starting and stopping background operations for a client. Success is
// judged by the logical drive's running flag as the backend left it after
// the call, not by the facade's result. A facade call may refresh the
// database; a logical drive that is no longer listed afterwards counts as a
// failure and is not looked at again.
#pragma once

#include "handlers/handler_context.h"

namespace orvik {

// true when checkRunning is set afterwards.
bool StartCheckConfirmed(HandlerContext& ctx, LogicalDriveRecord& ld);
// true when checkRunning is clear afterwards.
bool StopCheckConfirmed(HandlerContext& ctx, LogicalDriveRecord& ld);
// Origin 0 (a client); true when rebuildRunning is set afterwards.
bool StartRebuildConfirmed(HandlerContext& ctx, LogicalDriveRecord& ld);
// true when rebuildRunning is clear afterwards.
bool StopRebuildConfirmed(HandlerContext& ctx, LogicalDriveRecord& ld);
// true when initRunning is clear afterwards.
bool StopInitializationConfirmed(HandlerContext& ctx, LogicalDriveRecord& ld);

// The logical drive is still a record of the database.
bool StillListed(const ConfigDatabase& db, const LogicalDriveRecord* ld);
bool StillListed(const ConfigDatabase& db, const PhysicalDriveRecord* drive);

}  // namespace orvik
