#include "driver/shared/drive_error_log.h"

#include <algorithm>
#include <optional>
#include <string>

#include "driver/shared/wire/drive_logs.h"
#include "log/operation_events.h"

namespace orvik {

DriverResult ReadDriveErrorLog(CommandChannel& channel, MessageLog& log,
                               PhysicalDriveRecord& drive) {
  const uint32_t position = DrivePositionCode(drive.channel, drive.device);
  log.TraceMessage(TRACE_REQUESTS, "IOC_GET_ERROR_LOG\n");
  CommandReply reply;
  std::optional<command_wire::ErrorLog> errorLog;
  if (channel.Send(__LINE__, command_wire::IOC_GET_ERROR_LOG,
                   command_wire::EncodeErrorLogRequest(position), &reply) == 0)
    errorLog = command_wire::DecodeErrorLogReply(reply.payload);
  if (!errorLog) {
    log.TraceMessage(TRACE_ERRORS,
                     "Error in getting Error Log drive " + std::to_string(position) + "\n");
    return DriverResult::Failed();
  }
  static_assert(command_wire::kErrorLogSize == kErrorLogSize);
  std::copy(errorLog->begin(), errorLog->end(), drive.errorLog.begin());
  return DriverResult::Ok();
}

}  // namespace orvik
