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
  // Added later: each kind's number is part of its MESSAGE_ID.
  kCheckMismatches,
  kRebuildNotStarted,
  kOperationResultUnknown,
};
inline constexpr int kAlertKindCount = int(AlertKind::kOperationResultUnknown) + 1;

// "DriveFailed", ...
const char* AlertKindName(AlertKind kind);
// syslog severity names: "crit", "err", "warning", "notice", "info".
const char* AlertSeverityName(AlertKind kind);
// The journal priority of that severity (2 crit ... 6 info).
int AlertPriority(AlertKind kind);
// The priority of a severity name, or -1 for none.
int SeverityPriority(const std::string& name);
// A fixed 128-bit MESSAGE_ID per kind, 32 lower-case hex digits.
std::string AlertMessageId(AlertKind kind);

struct AlertEvent {
  AlertKind kind = AlertKind::kTestMessage;
  // Empty fields are left out of the environment and the JSON object.
  std::string controller;
  std::string logicalDrive;
  std::string drive;
  std::string driveName;  // "controller 0 PORT # 2": stays with the slot
  std::string position;   // position code 0..3 on its controller
  std::string serial;
  std::string model;
  std::string oldState;
  std::string newState;
  std::string mismatches;  // a check's mismatch count
  std::string corrected;   // "yes" or "no", with the mismatches
  std::string message;     // one sentence
  // The logical drive's disk ("/dev/sda") when known, for the hooks'
  // second argument.
  std::string logicalDriveDevice;
  // The array's state and the drives involved, for the mail body.
  std::string details;
  int64_t time = 0;  // seconds since 1970; 0: stamped when raised
  std::string host;  // stamped when raised
  // true: the daemon's log already holds the line for it (logged without
  // journal fields); the alert then adds a journal entry of its own.
  bool alreadyLogged = true;
  // Mailed whatever AlertMailSeverity says (the start-up and daily reports).
  bool alwaysMail = false;
};

// "NAME=value" for ORVIK_EVENT, ORVIK_SEVERITY, ... ORVIK_HOST.
std::vector<std::string> AlertEnvironment(const AlertEvent& e);
// One JSON object with the same names and values, and a newline.
std::string AlertJson(const AlertEvent& e);
// The journal fields: MESSAGE_ID, ORVIK_ALERT_SEVERITY and the ORVIK_* ones.
LogFields AlertJournalFields(const AlertEvent& e);
// The hook's arguments, as an mdadm PROGRAM script takes them: the event,
// the logical drive (its disk, else "Logical Drive#N"; "" when the event
// names a drive but none) and the drive's stable name, as far as known.
std::vector<std::string> AlertArguments(const AlertEvent& e);
// One plain-text mail for sendmail -t about the alerts of one moment:
// Subject "Orvik on HOST: EVENT on NAME" for the most severe of them, a
// Date: header, each alert with its local time, then the arrays.
std::string AlertMail(const std::vector<AlertEvent>& alerts, const std::string& recipient);

// For the points where the driver is found lost or answering again.
AlertEvent MakeDriverLostAlert(int64_t since);
AlertEvent MakeDriverRestoredAlert();

}  // namespace orvik
