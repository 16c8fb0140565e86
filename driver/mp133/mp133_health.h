// MP133 drive health commands: SMART status and switching (22) and failing
// a drive (42). Caller holds the database lock.
#pragma once

#include <cstdint>

#include "database/config_database.h"
#include "driver/shared/command_channel.h"
#include "driver/shared/smart_states.h"
#include "log/message_log.h"

namespace orvik {

class Mp133Health {
 public:
  Mp133Health(CommandChannel& channel, ConfigDatabase& db, MessageLog& log)
      : channel_(channel), db_(db), log_(log) {}

  // -1 when the command fails, else the reply header's result word.
  int64_t SmartCommand(const PhysicalDriveRecord& drive, uint32_t feature);
  // true when a drive newly reported a SMART error; a drive that keeps
  // reporting it is reported again only after it answered "no error".
  bool CheckSmartStatus();
  // Switches SMART on or off drive by drive; the first failing drive ends
  // the walk. true in every case.
  bool SetSmartEnabled(bool on);
  // 0, or the transport's failure.
  int FailDrive(const PhysicalDriveRecord& drive);

 private:
  CommandChannel& channel_;
  ConfigDatabase& db_;
  MessageLog& log_;
};

}  // namespace orvik
