// Which drives have new error-log entries, and the drives' error and
// bad-block (SBBM) logs.
#include <cstdio>
#include <new>

#include "database/allocation_failure.h"
#include "driver/mp133/mp133_backend.h"
#include "driver/shared/drive_error_log.h"
#include "driver/shared/wire/drive_logs.h"
#include "log/operation_events.h"

namespace orvik {
namespace {

// `format` must hold exactly one %d, which takes the position. Text beyond 63 characters is cut
// off.
std::string DriveText(const char* format, uint32_t position) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, int(position));
  return buffer;
}

}  // namespace

DriverResult Mp133Backend::GetDrivesWithErrors(std::vector<PhysicalDriveRecord*>* drives) {
  ConfigDatabase* database = db();
  if (!database) return DriverResult::Failed();
  drives->clear();
  if (ControllerRecord* addressed = AddressedController()) {
    ControllerRecord& controller = *addressed;
    command_wire::AdapterStatus status;
    if (ReadAdapterStatus(&status, true) != 0) return DriverResult::Failed();
    for (uint32_t p = 0; p < status.newErrorLogEntries.size(); ++p) {
      if (status.newErrorLogEntries[p] == 0) continue;
      PhysicalDriveRecord* drive = DriveAt(controller.number, p);
      if (!drive) return DriverResult::Failed();
      drives->push_back(drive);
    }
  }
  return DriverResult::Ok();
}

ErrorLogResult Mp133Backend::ReadDriveErrorLog(PhysicalDriveRecord& drive) {
  return {orvik::ReadDriveErrorLog(channel_, log_, drive)};
}

DriverResult Mp133Backend::ReadBadBlockLog(PhysicalDriveRecord& drive) {
  uint32_t position = DrivePositionCode(drive.channel, drive.device);
  Trace(TRACE_REQUESTS, "IOC_GET_ERROR_LOG\n");
  CommandReply reply;
  std::optional<std::vector<uint32_t>> sectors;
  if (channel_.Send(__LINE__, command_wire::DRVCMD_SBBM_LOG,
                    command_wire::EncodeBadBlockLogRequest(position), &reply) == 0)
    sectors = command_wire::DecodeBadBlockLogReply(reply.payload);
  if (!sectors) {
    Trace(TRACE_ERRORS, DriveText("Error in getting SBBM Error Log drive %d\n", position));
    return DriverResult::Failed();
  }
  drive.sbbmSectors.clear();
  try {
    drive.sbbmSectors.assign(sectors->begin(), sectors->end());
  } catch (const std::bad_alloc&) {
    drive.sbbmErrorCount = 0;
    OutOfMemory(kMp133Module, __LINE__, kAllocationFailureExitStatus);
    return DriverResult::Failed(ENOMEM);
  }
  drive.sbbmErrorCount = int32_t(drive.sbbmSectors.size());
  return DriverResult::Ok();
}

}  // namespace orvik
