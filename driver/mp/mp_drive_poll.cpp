// Following the drives through the status block (41): state changes,
// new error-log entries, the error logs themselves, and SMART (22).
#include "database/allocation_failure.h"
#include "database/display_names.h"
#include "driver/mp/mp_backend.h"
#include "driver/shared/drive_error_log.h"
#include "driver/shared/drive_state_change.h"
#include "driver/shared/smart_states.h"
#include "driver/shared/wire/drive_logs.h"
#include "log/event_ring.h"
#include "log/operation_events.h"

namespace orvik {

DriverResult MpBackend::GetDrivesWithErrors(std::vector<PhysicalDriveRecord*>* drives) {
  if (!db() || !AddressedController()) return DriverResult::Done(db() != nullptr);
  mp::StatusBlock status;
  if (ReadStatusBlock(&status) != 0) return DriverResult::Failed();
  for (uint32_t p = 0; p < mp::kStatusEntries; ++p) {
    if (status.errorLogFlags[p] == 0) continue;
    PhysicalDriveRecord* drive = DriveAt(p);
    if (!drive) return DriverResult::Failed();
    drives->push_back(drive);
  }
  return DriverResult::Ok();
}

ErrorLogResult MpBackend::ReadDriveErrorLog(PhysicalDriveRecord& drive) {
  if (KnownGone(drive)) return {DriverResult::Failed()};
  return {orvik::ReadDriveErrorLog(channel_, log_, drive)};
}

DrivePoll MpBackend::PollPhysicalDriveStates() {
  DrivePoll out;
  ConfigDatabase* database = db();
  if (!database) return out.With(DriverResult::Failed());
  if (!AddressedController()) return out.With(DriverResult::Ok());
  mp::StatusBlock status;
  if (ReadStatusBlock(&status) != 0) return out.With(DriverResult::Failed());
  for (uint32_t p = 0; p < mp::kStatusEntries; ++p) {
    const uint32_t state = status.driveStates[p];
    PhysicalDriveRecord* drive = DriveAt(p);
    if (!drive) {
      if (state != kDriveOffline) out.refresh = true;
      continue;
    }
    if (state == kDriveOffline) out.refresh = true;
    if (state == drive->state) continue;
    if (state == kDriveOffline)
      stateBeforeGone_[p] = drive->state;
    else
      stateBeforeGone_[p].reset();
    ReportDriveStateChange(log_, kMpModule, context_.services.events, *database, *drive, p, state);
    drive->state = state;
    out.changed.push_back(drive);
  }
  return out.With(DriverResult::Ok());
}

// The SMART command names a drive by its place among the drives the driver
// has: until the scan drops a drive found gone, the numbers after it are
// one too high, so the walks count the drives still there.
bool MpBackend::CheckSmartStatus() {
  ConfigDatabase* database = db();
  if (!database) return true;
  uint32_t number = 0;
  for (PhysicalDriveRecord& drive : database->physicalDriveList) {
    if (KnownGone(drive)) continue;
    CommandReply reply;
    Bytes request = command_wire::EncodeSmartRequest({number++, command_wire::kSmartReturnStatus});
    if (channel_.Send(__LINE__, command_wire::DRVCMD_SMART, request, &reply) != 0) continue;
    if (reply.result == command_wire::kSmartNoError) drive.smartState = kSmartOk;
    if (reply.result == command_wire::kSmartThresholdExceeded) {
      log_.LogMessage(kMpModule, __LINE__, SEVERITY_WARNING,
                      "New smart error found on controller %d channel %d drive %s",
                      drive.controller ? int(drive.controller->number) : 0, int(drive.channel),
                      drive.device ? "Slave" : "Master");
      drive.smartState = kSmartError;
    }
  }
  return true;
}

bool MpBackend::SetSmartEnabled(bool on) {
  ConfigDatabase* database = db();
  if (!database) return true;
  const uint32_t feature =
      on ? command_wire::kSmartEnableOperations : command_wire::kSmartDisableOperations;
  bool enabledAny = false;
  uint32_t number = 0;
  for (PhysicalDriveRecord& drive : database->physicalDriveList) {
    if (KnownGone(drive)) continue;
    Bytes request = command_wire::EncodeSmartRequest({number++, feature});
    if (channel_.Send(__LINE__, command_wire::DRVCMD_SMART, request, nullptr) != 0) break;
    // The pass-through form leaves smartState as it was.
    if (!channel_.charDeviceForm()) continue;
    if (on)
      enabledAny = true;
    else
      drive.smartState = kSmartSwitchedOff;
  }
  // One status check once all are switched on, rather than one per drive.
  if (enabledAny) CheckSmartStatus();
  return true;
}

}  // namespace orvik
