// A physical drive's error log (`IOC_GET_ERROR_LOG`), read alike from the MP
// and MP133 drivers into its record.
#pragma once

#include "database/config_database.h"
#include "driver/driver_result.h"
#include "driver/shared/command_channel.h"
#include "log/message_log.h"

namespace orvik {

// Failed when the command fails or the reply is short (the record keeps its
// log then).
DriverResult ReadDriveErrorLog(CommandChannel& channel, MessageLog& log,
                               PhysicalDriveRecord& drive);

}  // namespace orvik
