// The MP133 driver's controller event-log commands: status (102), clear
// (107), reset (104), counters (103) and one entry (105). The collector
// reads the log through this object as its EventLogSource.
#pragma once

#include <cstdint>
#include <functional>

#include "database/config_database.h"
#include "driver/mp133/wire/mp133_event_log.h"
#include "driver/shared/command_channel.h"
#include "driver/shared/event_log_collector.h"
#include "log/message_log.h"

namespace orvik {

class Mp133EventLog : public EventLogSource {
 public:
  // `startCollection` is the guarded StartEventLogCollection the status read
  // runs (the facade's, which checks the driver information block first).
  Mp133EventLog(CommandChannel& channel, ConfigDatabase& db, MessageLog& log,
                std::function<void()> startCollection)
      : channel_(channel), db_(db), log_(log), startCollection_(std::move(startCollection)) {}

  // Stores the status words in `controller` (the first one when null) and
  // its first two channels; starts the collection when `force` is set or the
  // controller reports new events. 0, or -1 when the command fails or there
  // is no controller to store the words in. Caller holds the database lock.
  int ReadEventLogStatus(bool force, ControllerRecord* controller = nullptr);
  int ClearEventLog();
  // The facade starts the collection after a successful reset.
  int ResetEventLog();

  int GetEventLogInfo(mp133::EventLogInfo* info) override;
  int ReadEventLogEntry(uint32_t index, mp133::EventEntry* entry) override;

 private:
  CommandChannel& channel_;
  ConfigDatabase& db_;
  MessageLog& log_;
  std::function<void()> startCollection_;
};

}  // namespace orvik
