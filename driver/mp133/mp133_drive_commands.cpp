#include "driver/mp133/mp133_drive_commands.h"

#include <algorithm>

#include "driver/shared/common_commands.h"
#include "driver/shared/wire/command_transport.h"
#include "driver/shared/wire/drive_commands.h"
#include "log/operation_events.h"

namespace orvik {
namespace {

uint32_t PositionOf(const PhysicalDriveRecord& drive) {
  return DrivePositionCode(drive.channel, drive.device);
}

}  // namespace

// Maps the four accepted IDs to slots 0 to 3 without a gap: 16 - 14 = 2 and 17 - 14 = 3. The -1
// for other IDs makes StartTimedDriveCommand return before it sends anything.
int TimedCommandSlotOf(uint32_t driveId) {
  switch (driveId) {
    case 0:
    case 1:
      return int(driveId);
    case 16:
    case 17:
      return int(driveId - 14);
    default:
      return -1;
  }
}

int Mp133DriveCommands::MakeHotSpare(const PhysicalDriveRecord& drive) {
  return SendDrivePositionCommand(channel_, __LINE__, command_wire::DRVCMD_MAKE_HOT_SPARE, drive);
}

int Mp133DriveCommands::RestoreFailedDrive(const PhysicalDriveRecord& drive) {
  return channel_.Send(__LINE__, command_wire::DRVCMD_RESTORE_DRIVE,
                       command_wire::EncodeRestoreDriveCommand(PositionOf(drive)), nullptr);
}

int Mp133DriveCommands::SendDriveCommand44(const PhysicalDriveRecord& drive) {
  return SendDrivePositionCommand(channel_, __LINE__, command_wire::DRVCMD_DRIVE_44, drive);
}

int Mp133DriveCommands::SendDriveCommand45(const PhysicalDriveRecord& drive) {
  return SendDrivePositionCommand(channel_, __LINE__, command_wire::DRVCMD_DRIVE_45, drive);
}

int Mp133DriveCommands::SendDriveCommand121(uint32_t value) {
  return channel_.Send(__LINE__, command_wire::DRVCMD_DRIVE_121,
                       command_wire::EncodeDriveValueCommand(value), nullptr);
}

DriverResult Mp133DriveCommands::StartTimedDriveCommand(uint32_t driveId) {
  const int index = TimedCommandSlotOf(driveId);
  if (index < 0) return DriverResult::Failed();
  int r = channel_.Send(__LINE__, command_wire::DRVCMD_TIMED_START,
                        command_wire::EncodeDriveValueCommand(driveId), nullptr);
  if (r != 0) return DriverResult::FromStatus(r);
  TimedCommandSlot& slot = slots_.timed(size_t(index));
  slot.driveId = driveId;
  slot.due = clock_.Monotonic() + tuning_.timedFollowUp;
  slot.armed.store(true);
  if (slot.running.load()) {
    slots_.Notify();
    return DriverResult::Ok();
  }
  slot.running.store(true);
  if (!slots_.LaunchTimed(size_t(index), [this, index] { TimedCommandThread(size_t(index)); })) {
    // Without its thread the follow-up goes out at once.
    slot.armed.store(false);
    slot.running.store(false);
    channel_.Send(__LINE__, command_wire::DRVCMD_TIMED_END,
                  command_wire::EncodeDriveValueCommand(driveId), nullptr);
  }
  return DriverResult::Ok();
}

void Mp133DriveCommands::TimedCommandThread(size_t index) {
  TimedCommandSlot& slot = slots_.timed(index);
  std::unique_lock<DatabaseMutex> held(slots_.lock());
  do {
    // A new command for the slot moves `due` on; CloseDriver disarms.
    while (slot.armed.load() && clock_.Monotonic() < slot.due) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(slot.due - clock_.Monotonic());
      slots_.WaitFor(held, std::max(left, std::chrono::milliseconds(1)),
                     [&] { return !slot.armed.load(); });
    }
    slot.armed.store(false);
    const uint32_t id = slot.driveId;
    held.unlock();
    channel_.Send(__LINE__, command_wire::DRVCMD_TIMED_END,
                  command_wire::EncodeDriveValueCommand(id), nullptr);
    held.lock();
    // Armed again while 116 went out: another command came meanwhile.
  } while (slot.armed.load());
  slot.running.store(false);
  slots_.Notify();
}

}  // namespace orvik
