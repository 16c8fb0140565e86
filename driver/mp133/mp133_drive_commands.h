// The MP133 single drive commands behind the facade: make a hot spare (46),
// restore a failed member (55), commands 44, 45 and 121, and the timed pair
// 115/116, whose second half a small thread sends when the follow-up time
// has passed or at once when the driver is closed. Failing a drive (42) is
// with the drive health commands.
//
// Locking: callers hold the database lock; the timed slots change under it
// (see OperationSlots).
#pragma once

#include <cstdint>

#include "common/clock.h"
#include "database/config_database.h"
#include "driver/driver_result.h"
#include "driver/operation_tuning.h"
#include "driver/shared/command_channel.h"
#include "driver/shared/operation_slots.h"

namespace orvik {

// The timed-command slot of a drive id: 0 and 1 use slots 0 and 1, 16 and
// 17 slots 2 and 3; -1 for every other id.
int TimedCommandSlotOf(uint32_t driveId);

class Mp133DriveCommands {
 public:
  // The follow-ups are due by `clock`.
  Mp133DriveCommands(CommandChannel& channel, OperationSlots& slots, const OperationTuning& timing,
                     const TimeSource& clock)
      : channel_(channel), slots_(slots), tuning_(timing), clock_(clock) {}

  // 0, or the transport's failure.
  int MakeHotSpare(const PhysicalDriveRecord& drive);
  int RestoreFailedDrive(const PhysicalDriveRecord& drive);
  int SendDriveCommand44(const PhysicalDriveRecord& drive);
  int SendDriveCommand45(const PhysicalDriveRecord& drive);
  int SendDriveCommand121(uint32_t value);
  // Command 115, then its follow-up 116 for the same id. An id without a
  // slot is refused before anything is sent. A second command for a
  // slot whose follow-up is pending moves that follow-up on.
  DriverResult StartTimedDriveCommand(uint32_t driveId);

 private:
  void TimedCommandThread(size_t slot);

  CommandChannel& channel_;
  OperationSlots& slots_;
  const OperationTuning& tuning_;
  const TimeSource& clock_;
};

}  // namespace orvik
