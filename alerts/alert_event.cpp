/*
 * Turns one AlertEvent into the forms its receivers take: environment strings, a JSON line,
 * journal fields, hook arguments and a mail text. A single table gives each kind its name and
 * severity, and a single field list gives the first three forms the same names, the same order and
 * the rule that empty texts are left out. The functions keep no state and work only from what they
 * are passed, except that mail times follow the process's time zone. Severities are compared as
 * syslog numbers, where the lower one is the worse.
 */
#include "alerts/alert_event.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace orvik {
namespace {

struct KindRow {
  const char* name;
  const char* severity;
};

// Rows are found by the kind's number, so their order must follow AlertKind exactly. A surplus row
// does not compile, but a missing one does: the last rows would then hold null pointers.
constexpr KindRow kKinds[kAlertKindCount] = {
    {"DriveFailed", "crit"},
    {"DriveRemoved", "warning"},
    {"DriveInserted", "info"},
    {"ArrayDegraded", "warning"},
    {"ArrayCritical", "err"},
    {"ArrayOffline", "err"},
    {"ArrayOptimal", "info"},
    {"RebuildStarted", "info"},
    {"RebuildCompleted", "info"},
    {"RebuildAborted", "err"},
    {"RebuildStopped", "notice"},
    {"CheckStarted", "info"},
    {"CheckCompleted", "info"},
    {"CheckAborted", "err"},
    {"CheckStopped", "notice"},
    {"InitStarted", "info"},
    {"InitCompleted", "info"},
    {"InitAborted", "err"},
    {"InitStopped", "notice"},
    {"ErrorThreshold", "warning"},
    {"MediaErrors", "warning"},
    {"BadBlocks", "warning"},
    {"SmartError", "err"},
    {"NoSpare", "warning"},
    {"DriverLost", "crit"},
    {"DriverRestored", "info"},
    {"DailySummary", "warning"},
    {"TestMessage", "info"},
    {"CheckMismatches", "warning"},
    {"RebuildNotStarted", "err"},
    {"OperationResultUnknown", "warning"},
};

using Field = std::pair<const char*, const std::string*>;

// The list holds pointers into `e` and `time`, so both must outlive it; callers keep the time text
// in a named local for that reason. The device path and the details are absent on purpose of their
// use: they go to the hook arguments and the mail only.
std::vector<Field> Fields(const AlertEvent& e, const std::string& time) {
  return {{"ORVIK_CONTROLLER", &e.controller},
          {"ORVIK_LOGICAL_DRIVE", &e.logicalDrive},
          {"ORVIK_DRIVE", &e.drive},
          {"ORVIK_DRIVE_NAME", &e.driveName},
          {"ORVIK_POSITION", &e.position},
          {"ORVIK_SERIAL", &e.serial},
          {"ORVIK_MODEL", &e.model},
          {"ORVIK_OLD_STATE", &e.oldState},
          {"ORVIK_NEW_STATE", &e.newState},
          {"ORVIK_MISMATCHES", &e.mismatches},
          {"ORVIK_CORRECTED", &e.corrected},
          {"ORVIK_MESSAGE", &e.message},
          {"ORVIK_TIME", &time},
          {"ORVIK_HOST", &e.host}};
}

}  // namespace

const char* AlertKindName(AlertKind kind) { return kKinds[int(kind)].name; }
const char* AlertSeverityName(AlertKind kind) { return kKinds[int(kind)].severity; }

// The match is exact and case-sensitive. A caller must test for -1 before comparing, because as a
// number it would rank above "crit".
int SeverityPriority(const std::string& s) {
  if (s == "crit") return 2;
  if (s == "err") return 3;
  if (s == "warning") return 4;
  if (s == "notice") return 5;
  if (s == "info") return 6;
  return -1;
}

int AlertPriority(AlertKind kind) { return SeverityPriority(AlertSeverityName(kind)); }

// Thirty fixed digits and the kind's number as two hex digits: kDriverLost is 24, so its id ends
// in 18. Moving a kind within the enum would change its id.
std::string AlertMessageId(AlertKind kind) {
  char id[40];
  std::snprintf(id, sizeof id, "5e1f0a7c3b9d4c2e8a6f41d0b27c93%02x", unsigned(kind));
  return id;
}

std::vector<std::string> AlertEnvironment(const AlertEvent& e) {
  std::vector<std::string> env;
  env.push_back(std::string("ORVIK_EVENT=") + AlertKindName(e.kind));
  env.push_back(std::string("ORVIK_SEVERITY=") + AlertSeverityName(e.kind));
  // This text is never empty, so ORVIK_TIME is present even for a time of 0.
  const std::string time = std::to_string(e.time);
  for (const auto& [name, value] : Fields(e, time))
    if (!value->empty()) env.push_back(std::string(name) + "=" + *value);
  return env;
}

std::string AlertJson(const AlertEvent& e) {
  // The ordered type keeps the names in the order they are added; the plain json type would sort
  // them.
  nlohmann::ordered_json j;
  j["ORVIK_EVENT"] = AlertKindName(e.kind);
  j["ORVIK_SEVERITY"] = AlertSeverityName(e.kind);
  const std::string time = std::to_string(e.time);
  for (const auto& [name, value] : Fields(e, time)) {
    if (value->empty()) continue;
    // The pointer tells the time apart from the other fields, so that it is written as a JSON
    // number and not as a quoted text.
    if (value == &time)
      j[name] = e.time;
    else
      j[name] = *value;
  }
  // Texts from the hardware may hold any byte: never fail on them.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

LogFields AlertJournalFields(const AlertEvent& e) {
  LogFields f;
  f.emplace_back("MESSAGE_ID", AlertMessageId(e.kind));
  f.emplace_back("ORVIK_ALERT_SEVERITY", AlertSeverityName(e.kind));
  f.emplace_back("ORVIK_EVENT", AlertKindName(e.kind));
  f.emplace_back("ORVIK_SEVERITY", AlertSeverityName(e.kind));
  const std::string time = std::to_string(e.time);
  for (const auto& [name, value] : Fields(e, time))
    if (!value->empty()) f.emplace_back(name, *value);
  return f;
}

std::vector<std::string> AlertArguments(const AlertEvent& e) {
  std::vector<std::string> args{AlertKindName(e.kind)};
  std::string logicalDrive = e.logicalDriveDevice;
  // The disk's path wins; the number is used only when no path is known.
  if (logicalDrive.empty() && !e.logicalDrive.empty())
    logicalDrive = "Logical Drive#" + e.logicalDrive;
  // With a drive but no logical drive, an empty text is pushed here so that the drive's name stays
  // the third argument and does not slip into second place.
  if (!logicalDrive.empty() || !e.driveName.empty()) args.push_back(logicalDrive);
  if (!e.driveName.empty()) args.push_back(e.driveName);
  return args;
}

namespace {

// Header lines must not be split by a text from outside.
std::string OneLine(std::string s) {
  // Each break becomes one space, so the length stays the same and "h\nBcc: x" turns into "h Bcc:
  // x" within its own header.
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

std::string LocalTime(int64_t seconds, const char* format) {
  const time_t t = time_t(seconds);
  struct tm local {};
  ::localtime_r(&t, &local);
  char text[64];
  // strftime returns 0 when the text does not fit, and the buffer's content is then undefined, so
  // it must not be returned.
  return std::strftime(text, sizeof text, format, &local) ? text : "";
}

}  // namespace

std::string AlertMail(const std::vector<AlertEvent>& alerts, const std::string& recipient) {
  // front() below needs at least one alert.
  if (alerts.empty()) return "";
  const AlertEvent* top = &alerts.front();
  // The strict comparison keeps the earliest among equally severe alerts. ArrayDegraded (4)
  // followed by DriveFailed (2) makes DriveFailed the subject.
  for (const AlertEvent& e : alerts)
    if (AlertPriority(e.kind) < AlertPriority(top->kind)) top = &e;
  std::string subject = "Orvik on " + top->host + ": " + AlertKindName(top->kind);
  if (!top->driveName.empty())
    subject += " on " + top->driveName;
  else if (!top->logicalDrive.empty())
    subject += " on Logical Drive#" + top->logicalDrive;
  if (alerts.size() > 1) subject += " (" + std::to_string(alerts.size()) + " alerts)";
  std::string mail = "To: " + OneLine(recipient) + "\n";
  mail += "Subject: " + OneLine(subject) + "\n";
  mail += "Date: " + LocalTime(alerts.front().time, "%a, %d %b %Y %H:%M:%S %z") + "\n";
  // The second newline is the blank line that ends the headers; texts added from here on are body
  // and may contain line breaks.
  mail += "Content-Type: text/plain; charset=UTF-8\n\n";
  // Each array as the latest of these alerts saw it.
  std::vector<std::pair<std::string, std::string>> arrays;
  for (const AlertEvent& e : alerts) {
    mail += LocalTime(e.time, "%Y-%m-%d %H:%M:%S %Z") + "  " + AlertKindName(e.kind) + " (" +
            AlertSeverityName(e.kind) + "): " + e.message + "\n";
    if (e.details.empty()) continue;
    // Arrays are matched by logical drive number and keep the order of their first appearance,
    // while a later text replaces the earlier one. An alert without details was skipped above and
    // so cannot blank out what is held.
    auto it = std::find_if(arrays.begin(), arrays.end(),
                           [&](const auto& a) { return a.first == e.logicalDrive; });
    if (it == arrays.end())
      arrays.emplace_back(e.logicalDrive, e.details);
    else
      it->second = e.details;
  }
  for (const auto& a : arrays) mail += "\n" + a.second + "\n";
  return mail;
}

// A `since` of 0 leaves the time to be stamped when the alert is raised, as the host is.
AlertEvent MakeDriverLostAlert(int64_t since) {
  AlertEvent e;
  e.kind = AlertKind::kDriverLost;
  e.message = "Driver communication lost";
  e.time = since;
  return e;
}

AlertEvent MakeDriverRestoredAlert() {
  AlertEvent e;
  e.kind = AlertKind::kDriverRestored;
  e.message = "Driver communication restored";
  return e;
}

}  // namespace orvik
