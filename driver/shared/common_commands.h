// The commands the MP and MP133 drivers answer alike: options (3), adapter
// list (18), driver version (21), information block (101) and the drive
// commands that name a drive by position. Each sends on
// the backend's channel, so failures are logged under its module.
#pragma once

#include <optional>

#include "database/config_database.h"
#include "driver/shared/command_channel.h"
#include "driver/shared/wire/driver_info_block.h"
#include "log/message_log.h"
#include "settings/options_record.h"

namespace orvik {

// 0, or -1 when the driver refuses them. The driver's own automatic rebuild
// is always switched off.
int SendDriverOptions(CommandChannel& channel, MessageLog& log, const OptionsRecord& options);

// The first adapter's controller type, or -1.
int ReadControllerType(CommandChannel& channel);

// 0, or -1 when the command fails or the reply is short.
int ReadDriverVersion(CommandChannel& channel, DriverVersion* out);

std::optional<DriverInfo> ReadDriverInfo(CommandChannel& channel);

// A command whose payload is the drive's position (fail, hot spare, 44, 45);
// `line` is the caller's, named if the command fails.
int SendDrivePositionCommand(CommandChannel& channel, int line, uint32_t code,
                             const PhysicalDriveRecord& drive);

}  // namespace orvik
