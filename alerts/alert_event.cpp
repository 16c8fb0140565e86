/*
 * Turns an alert into the forms its receivers take: environment strings, a line of JSON, journal
 * fields and a plain-text mail. Names and severities come from one table indexed by the alert's
 * kind. The environment, the JSON and the journal fields walk one shared list, so they agree on
 * names, order and which empty values are left out, while the mail picks its own fields. Nothing
 * is kept between calls.
 */
#include "alerts/alert_event.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace orvik {
namespace {

struct KindRow {
  const char* name;
  const char* severity;
};

// Rows stand in the order of AlertKind, because the kind's number is the index: kDriveFailed is 0
// and reads the first row, kTestMessage is 27 and reads the last. A new kind needs its row at the
// same place; with a row too few the table still compiles and its last entry holds null pointers.
constexpr KindRow kKinds[kAlertKindCount] = {
    {"DriveFailed", "crit"},      {"DriveRemoved", "warning"},   {"DriveInserted", "info"},
    {"ArrayDegraded", "warning"}, {"ArrayCritical", "err"},      {"ArrayOffline", "err"},
    {"ArrayOptimal", "info"},     {"RebuildStarted", "info"},    {"RebuildCompleted", "info"},
    {"RebuildAborted", "err"},    {"RebuildStopped", "notice"},  {"CheckStarted", "info"},
    {"CheckCompleted", "info"},   {"CheckAborted", "err"},       {"CheckStopped", "notice"},
    {"InitStarted", "info"},      {"InitCompleted", "info"},     {"InitAborted", "err"},
    {"InitStopped", "notice"},    {"ErrorThreshold", "warning"}, {"MediaErrors", "warning"},
    {"BadBlocks", "warning"},     {"SmartError", "err"},         {"NoSpare", "warning"},
    {"DriverLost", "crit"},       {"DriverRestored", "info"},    {"DailySummary", "warning"},
    {"TestMessage", "info"},
};

using Field = std::pair<const char*, const std::string*>;

// The list points into the event and the time text instead of copying them, so both must outlive
// it. That is why callers hold the time in a named local.
std::vector<Field> Fields(const AlertEvent& e, const std::string& time) {
  return {{"ORVIK_CONTROLLER", &e.controller},
          {"ORVIK_LOGICAL_DRIVE", &e.logicalDrive},
          {"ORVIK_DRIVE", &e.drive},
          {"ORVIK_POSITION", &e.position},
          {"ORVIK_SERIAL", &e.serial},
          {"ORVIK_MODEL", &e.model},
          {"ORVIK_OLD_STATE", &e.oldState},
          {"ORVIK_NEW_STATE", &e.newState},
          {"ORVIK_MESSAGE", &e.message},
          {"ORVIK_TIME", &time},
          {"ORVIK_HOST", &e.host}};
}

}  // namespace

const char* AlertKindName(AlertKind kind) { return kKinds[int(kind)].name; }
const char* AlertSeverityName(AlertKind kind) { return kKinds[int(kind)].severity; }

// Goes through the severity name, so the table stays the only place that sets a kind's severity.
// What remains for 6 is "info".
int AlertPriority(AlertKind kind) {
  const std::string s = AlertSeverityName(kind);
  if (s == "crit") return 2;
  if (s == "err") return 3;
  if (s == "warning") return 4;
  if (s == "notice") return 5;
  return 6;
}

std::string AlertMessageId(AlertKind kind) {
  char id[40];
  // The prefix has 30 digits and the kind adds two, padded with a zero: kRebuildAborted is 9 and
  // ends in 09. Moving a kind within the enum would change its ID.
  std::snprintf(id, sizeof id, "5e1f0a7c3b9d4c2e8a6f41d0b27c93%02x", unsigned(kind));
  return id;
}

std::vector<std::string> AlertEnvironment(const AlertEvent& e) {
  std::vector<std::string> env;
  env.push_back(std::string("ORVIK_EVENT=") + AlertKindName(e.kind));
  env.push_back(std::string("ORVIK_SEVERITY=") + AlertSeverityName(e.kind));
  // Even time 0 gives the text "0", so ORVIK_TIME is not dropped as empty.
  const std::string time = std::to_string(e.time);
  for (const auto& [name, value] : Fields(e, time))
    if (!value->empty()) env.push_back(std::string(name) + "=" + *value);
  return env;
}

std::string AlertJson(const AlertEvent& e) {
  // The ordered type writes keys in the order they are set; plain json would sort them by name.
  nlohmann::ordered_json j;
  j["ORVIK_EVENT"] = AlertKindName(e.kind);
  j["ORVIK_SEVERITY"] = AlertSeverityName(e.kind);
  const std::string time = std::to_string(e.time);
  for (const auto& [name, value] : Fields(e, time)) {
    if (value->empty()) continue;
    // Compared by address, not by content: only the time goes out as a JSON number, the other
    // fields stay strings.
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

std::string AlertMail(const AlertEvent& e, const std::string& recipient) {
  // Header lines must not be split by a text from outside.
  auto oneLine = [](std::string s) {
    for (char& c : s)
      if (c == '\n' || c == '\r') c = ' ';
    return s;
  };
  std::string subject = "Orvik on " + e.host + ": " + AlertKindName(e.kind);
  if (!e.logicalDrive.empty()) subject += " logical drive " + e.logicalDrive;
  if (!e.drive.empty()) subject += " drive " + e.drive;
  std::string mail = "To: " + oneLine(recipient) + "\n";
  // Cleaned once the whole subject is joined, so host and drive texts are covered too. Host "h",
  // an aborted rebuild and drive "2" give "Orvik on h: RebuildAborted drive 2".
  mail += "Subject: " + oneLine(subject) + "\n";
  // The second newline is the empty line that ends the headers. Texts after it are body and keep
  // their line breaks.
  mail += "Content-Type: text/plain; charset=UTF-8\n\n";
  mail += e.message + "\n";
  if (!e.details.empty()) mail += "\n" + e.details + "\n";
  mail += "\nSeverity: " + std::string(AlertSeverityName(e.kind)) + "\n";
  if (!e.serial.empty()) mail += "Serial: " + e.serial + "\n";
  if (!e.model.empty()) mail += "Model: " + e.model + "\n";
  mail += "Time: " + std::to_string(e.time) + "\n";
  return mail;
}

// Carries the caller's moment of loss, whereas the restored alert leaves its time at 0 to be
// stamped when raised.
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
