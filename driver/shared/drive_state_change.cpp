#include "driver/shared/drive_state_change.h"

#include <string>

#include "database/display_names.h"
#include "log/operation_events.h"

namespace orvik {

const char* DriveStateChangeText(uint32_t state) {
  switch (state) {
    case kDriveOnline:
      return "Online";
    case kDriveCritical:
      return "Critical";
    case kDriveFailed:
      return "Failed";
    case kDriveOffline:
      return "Offline";
    case kDriveReady:
      return "Ready";
    default:
      return nullptr;
  }
}

void ReportDriveStateChange(MessageLog& log, const char* module, EventRing* events,
                            const ConfigDatabase& database, const PhysicalDriveRecord& drive,
                            uint32_t position, uint32_t state) {
  const char* text = DriveStateChangeText(state);
  if (!text) return;
  std::string name = PhysicalDriveDisplayName(database, drive);
  log.LogMessage(module, __LINE__, state == kDriveOnline ? SEVERITY_INFO : SEVERITY_ERROR,
                 "Physical drive '%s' status : %s", name.c_str(), text);
  log.WallMessage("Physical drive '%s' status : %s", name.c_str(), text);
  if (events)
    PostDriveChangeEvent(*events,
                         {.drive = drive.number,
                          .position = uint8_t(ToClientDriveCode(database.FirstBusType(), position)),
                          .newState = state,
                          .previousState = drive.state});
}

void ReportLogicalDriveStateChange(MessageLog& log, const char* module, EventRing* events,
                                   const LogicalDriveRecord& ld, uint32_t before) {
  const int n = int(ld.number);
  switch (ld.state) {
    case kLogicalDriveOptimal:
      log.LogMessage(module, __LINE__, SEVERITY_INFO, "Logical Drive #%d is optimal", n);
      break;
    case kLogicalDriveCritical:
      log.LogMessage(module, __LINE__, SEVERITY_WARNING, "Logical Drive#%d is critical", n);
      break;
    case kLogicalDriveDegraded:
      log.LogMessage(module, __LINE__, SEVERITY_WARNING, "Logical Drive#%d is degraded", n);
      break;
    case kLogicalDriveOffline:
      log.LogMessage(module, __LINE__, SEVERITY_WARNING, "Logical Drive#%d is Offline", n);
      break;
    default:
      break;
  }
  if (events) PostLogicalDriveStateEvent(*events, {ld.number, ld.state, before});
}

}  // namespace orvik
