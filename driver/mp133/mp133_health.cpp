#include "driver/mp133/mp133_health.h"

#include "driver/shared/common_commands.h"
#include "driver/shared/wire/command_transport.h"
#include "driver/shared/wire/drive_commands.h"
#include "driver/shared/wire/drive_logs.h"
#include "log/operation_events.h"

namespace orvik {

namespace {
constexpr const char* kModule = "DriverAccessMP133Linux";
}

int64_t Mp133Health::SmartCommand(const PhysicalDriveRecord& drive, uint32_t feature) {
  return SendSmart(drive.number, feature);
}

int64_t Mp133Health::SendSmart(uint32_t number, uint32_t feature) {
  Bytes request = command_wire::EncodeSmartRequest({number, feature});
  CommandReply reply;
  if (channel_.Send(__LINE__, command_wire::DRVCMD_SMART, request, &reply) != 0) return -1;
  return reply.result;
}

std::vector<std::pair<PhysicalDriveRecord*, uint32_t>> Mp133Health::DrivesThere() {
  std::vector<std::pair<PhysicalDriveRecord*, uint32_t>> there;
  for (PhysicalDriveRecord& drive : db_.physicalDriveList)
    if (!gone_ || !gone_(drive)) there.emplace_back(&drive, uint32_t(there.size()));
  return there;
}

bool Mp133Health::CheckSmartStatus() {
  bool found = false;
  for (auto [d, number] : DrivesThere()) {
    PhysicalDriveRecord& drive = *d;
    int64_t r = SendSmart(number, command_wire::kSmartReturnStatus);
    if (r == command_wire::kSmartNoError) drive.smartState = kSmartOk;
    // Logged at every check that finds it; the alert is raised once per
    // change.
    if (r == command_wire::kSmartThresholdExceeded || drive.smartState == kSmartErrorPending) {
      drive.smartState = kSmartError;
      log_.LogMessage(kModule, __LINE__, SEVERITY_WARNING,
                      "New smart error found on controller %d channel %d drive %s",
                      drive.controller ? int(drive.controller->number) : 0, int(drive.channel),
                      drive.device ? "Slave" : "Master");
      found = true;
    }
  }
  return found;
}

bool Mp133Health::SetSmartEnabled(bool on) {
  const uint32_t feature =
      on ? command_wire::kSmartEnableOperations : command_wire::kSmartDisableOperations;
  bool enabledAny = false;
  for (auto [d, number] : DrivesThere()) {
    PhysicalDriveRecord& drive = *d;
    if (SendSmart(number, feature) < 0) break;
    // The pass-through form leaves smartState as it was.
    if (!channel_.charDeviceForm()) continue;
    if (on) {
      enabledAny = true;
    } else {
      drive.smartState = kSmartSwitchedOff;
    }
  }
  // One status check for all drives once they are switched on: a check per
  // drive would report the same SMART error once for every drive enabled.
  if (enabledAny) CheckSmartStatus();
  return true;
}

int Mp133Health::FailDrive(const PhysicalDriveRecord& drive) {
  return SendDrivePositionCommand(channel_, __LINE__, command_wire::DRVCMD_FAIL_DRIVE, drive);
}

}  // namespace orvik
