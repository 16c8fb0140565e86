// MP133 drive health commands: SMART status and switching (22) and failing
// a drive (42). Caller holds the database lock.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "database/config_database.h"
#include "driver/shared/command_channel.h"
#include "driver/shared/smart_states.h"
#include "log/message_log.h"

namespace orvik {

// Whether the controller shows no drive where a record still has one (a
// drive pulled whose record the rescan has not dropped yet).
using DriveGone = std::function<bool(const PhysicalDriveRecord&)>;

class Mp133Health {
 public:
  Mp133Health(CommandChannel& channel, ConfigDatabase& db, MessageLog& log, DriveGone gone = {})
      : channel_(channel), db_(db), log_(log), gone_(std::move(gone)) {}

  // -1 when the command fails, else the reply header's result word.
  int64_t SmartCommand(const PhysicalDriveRecord& drive, uint32_t feature);
  // true when a drive newly reported a SMART error; a drive that keeps
  // reporting it is reported again only after it answered "no error".
  // The walks leave out the drives found gone.
  bool CheckSmartStatus();
  // Switches SMART on or off drive by drive; the first failing drive ends
  // the walk. true in every case.
  bool SetSmartEnabled(bool on);
  // 0, or the transport's failure.
  int FailDrive(const PhysicalDriveRecord& drive);

 private:
  int64_t SendSmart(uint32_t number, uint32_t feature);
  // The drives still there, each with the number the driver counts it by:
  // its place among them.
  std::vector<std::pair<PhysicalDriveRecord*, uint32_t>> DrivesThere();

  CommandChannel& channel_;
  ConfigDatabase& db_;
  MessageLog& log_;
  DriveGone gone_;
};

}  // namespace orvik
