// The controller event-log commands of the MP133 and MP drivers: status
// (102), clear (107), reset (104), counters (103) and one entry (105). The
// collector reads the log through this object as its EventLogSource.
#pragma once

#include <cstdint>
#include <functional>

#include "database/config_database.h"
#include "driver/shared/command_channel.h"
#include "driver/shared/event_log_collector.h"
#include "driver/shared/wire/event_log_commands.h"
#include "log/message_log.h"

namespace orvik {

class ControllerEventLog : public EventLogSource {
 public:
  // `startCollection` is the guarded StartEventLogCollection the status read
  // runs (the facade's, which checks the driver information block first).
  // `module` names the backend in messages.
  ControllerEventLog(CommandChannel& channel, ConfigDatabase& db, MessageLog& log,
                     const char* module, std::function<void()> startCollection)
      : channel_(channel),
        db_(db),
        log_(log),
        module_(module),
        startCollection_(std::move(startCollection)) {}

  // Stores the status words in `controller` (the first one when null) and
  // its first two channels; starts the collection when `force` is set or the
  // controller reports new events. 0, or -1 when the command fails or there
  // is no controller to store the words in. Caller holds the database lock.
  DriverResult ReadEventLogStatus(bool force, ControllerRecord* controller = nullptr);
  DriverResult ClearEventLog();
  // The facade starts the collection after a successful reset.
  DriverResult ResetEventLog();

  DriverResult GetEventLogInfo(command_wire::EventLogInfo* info) override;
  DriverResult ReadEventLogEntry(uint32_t index, command_wire::EventEntry* entry) override;

 private:
  CommandChannel& channel_;
  ConfigDatabase& db_;
  MessageLog& log_;
  const char* module_;
  std::function<void()> startCollection_;
};

}  // namespace orvik
