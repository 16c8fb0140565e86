// One alert: what happened, to which array and drive, as hooks, mail and the
// journal see it. The kind names and the ORVIK_* variable names are relied
// on by administrators' scripts: never rename one.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "platform/journal.h"

namespace orvik {

enum class AlertKind : uint8_t {
  kDriveFailed,
  kDriveRemoved,
  kDriveInserted,
  kArrayDegraded,
  kArrayCritical,
  kArrayOffline,
  kArrayOptimal,
  kRebuildStarted,
  kRebuildCompleted,
  kRebuildAborted,
  kRebuildStopped,
  kCheckStarted,
  kCheckCompleted,
  kCheckAborted,
  kCheckStopped,
  kInitStarted,
  kInitCompleted,
  kInitAborted,
  kInitStopped,
  kErrorThreshold,
  kMediaErrors,
  kBadBlocks,
  kSmartError,
  kNoSpare,
  kDriverLost,
  kDriverRestored,
  kDailySummary,
  kTestMessage,
};
inline constexpr int kAlertKindCount = int(AlertKind::kTestMessage) + 1;

// "DriveFailed", ...
const char* AlertKindName(AlertKind kind);
// syslog severity names: "crit", "err", "warning", "notice", "info".
const char* AlertSeverityName(AlertKind kind);
// The journal priority of that severity (2 crit ... 6 info).
int AlertPriority(AlertKind kind);
// A fixed 128-bit MESSAGE_ID per kind, 32 lower-case hex digits.
std::string AlertMessageId(AlertKind kind);

struct AlertEvent {
  AlertKind kind = AlertKind::kTestMessage;
  // Empty fields are left out of the environment and the JSON object.
  std::string controller;
  std::string logicalDrive;
  std::string drive;
  std::string position;  // position code 0..3 on its controller
  std::string serial;
  std::string model;
  std::string oldState;
  std::string newState;
  std::string message;  // one sentence
  // The array's state and the drives involved, for the mail body.
  std::string details;
  int64_t time = 0;  // seconds since 1970; 0: stamped when raised
  std::string host;  // stamped when raised
  // true: the daemon's log already holds the line for it (logged without
  // journal fields); the alert then adds a journal entry of its own.
  bool alreadyLogged = true;
};

// "NAME=value" for ORVIK_EVENT, ORVIK_SEVERITY, ... ORVIK_HOST.
std::vector<std::string> AlertEnvironment(const AlertEvent& e);
// One JSON object with the same names and values, and a newline.
std::string AlertJson(const AlertEvent& e);
// The journal fields: MESSAGE_ID, ORVIK_ALERT_SEVERITY and the ORVIK_* ones.
LogFields AlertJournalFields(const AlertEvent& e);
// A short plain-text mail for sendmail -t: To, Subject "Orvik on HOST:
// EVENT ...", the sentence, the details.
std::string AlertMail(const AlertEvent& e, const std::string& recipient);

// For the points where the driver is found lost or answering again.
AlertEvent MakeDriverLostAlert(int64_t since);
AlertEvent MakeDriverRestoredAlert();

}  // namespace orvik
