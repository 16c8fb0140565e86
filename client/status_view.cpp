/*
 * Renders one ArraySnapshot either as aligned text tables or as a JSON document, without asking
 * the daemon for anything. Both forms take the running operation from OperationName and the time
 * left from KnownSecondsRemaining, so they agree on what runs and for how long. They differ on
 * missing values: the tables show "-" or a phrase, the JSON holds null. The JSON is built as a
 * value, which lets a caller add keys before JsonText turns it into text.
 */
#include "client/status_view.h"

#include "client/drive_names.h"
#include "client/text_format.h"
#include "client/time_left.h"

namespace orvik {
namespace {

// Null keeps an unknown value apart from a real 0.
Json OptionalJson(const std::optional<int32_t>& v) { return v ? Json(*v) : Json(nullptr); }
Json OptionalJson(const std::optional<uint32_t>& v) { return v ? Json(*v) : Json(nullptr); }

std::string OptionalText(const std::optional<uint32_t>& v) { return v ? std::to_string(*v) : "-"; }

// Zero takes the plural: 0 gives "0 drives", 1 gives "1 drive".
std::string Plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Null when nothing runs, so a reader tests the operation itself before looking at its progress. A
// running operation whose time left is unknown still gives an object, with secondsRemaining null.
Json OperationJson(const LogicalDriveStatus& s) {
  const std::string name = OperationName(s.operation);
  if (name.empty()) return nullptr;
  Json op;
  op["kind"] = name;
  op["progressPercent"] = s.progress;
  const std::optional<int32_t> left = KnownSecondsRemaining(s);
  op["secondsRemaining"] = left ? Json(*left) : Json(nullptr);
  return op;
}

}  // namespace

std::string JsonText(const Json& j, int indent) {
  return j.dump(indent, ' ', false, Json::error_handler_t::replace);
}

std::string OperationName(RunningOperation op) {
  // There is no default label, so a compiler can warn when a new enumerator is not handled here.
  // Such a value, like kNone, falls through to the empty string, which OperationText and
  // OperationJson both read as nothing running.
  switch (op) {
    case RunningOperation::kRebuild:
      return "rebuild";
    case RunningOperation::kCheck:
      return "check";
    case RunningOperation::kInitialization:
      return "initialization";
    case RunningOperation::kNone:
      break;
  }
  return "";
}

std::string OperationText(const LogicalDriveStatus& s) {
  const std::string name = OperationName(s.operation);
  if (name.empty()) return "-";
  std::string text = name + " " + std::to_string(s.progress) + "%";
  const std::optional<int32_t> left = KnownSecondsRemaining(s);
  // This tests whether a time is present, not its value: a known 0 seconds is still written as
  // time left.
  text += left ? ", " + DurationText(*left) + " left" : ", time left unknown";
  return text;
}

std::string RenderStatusTable(const ArraySnapshot& a, bool utc) {
  std::string out = "Orvik " + a.daemonVersion + ", driver " + a.driverVersion + ", IRCD " +
                    a.ircdVersion + ": " +
                    Plural(a.controllers.size(), "controller", "controllers") + ", " +
                    Plural(a.logicalDrives.size(), "logical drive", "logical drives") + ", " +
                    Plural(a.drives.size(), "drive", "drives") + ", " +
                    Plural(a.eventCounter, "event", "events") + "\n";
  // The notice goes above the tables because they are still printed in full when the driver is
  // silent, and the reader must know their age first.
  if (!a.driver.answering)
    out += "driver not answering since " + TimeText(time_t(a.driver.since), utc) +
           ": what follows is the daemon's last picture\n";
  out += "\n";

  TextTable controllers;
  controllers.Add({"CONTROLLER", "TYPE", "BUS", "SPEED", "VERSION"});
  for (const ControllerView& c : a.controllers)
    controllers.Add({c.name, c.type, c.bus, c.speed, c.version});
  out += controllers.Render() + "\n";

  TextTable lds;
  lds.Add({"LD", "NAME", "RAID", "SIZE", "STATE", "OPERATION", "MEMBERS"});
  for (const LogicalDriveView& ld : a.logicalDrives) {
    // A member's number moves when drives come and go: its slot beside it.
    std::string members;
    // Each member number is looked up among the drives by its number, not by its index in the
    // list. A member without a matching drive, or whose drive has no position, stays a bare
    // number: members 2 and 5 with only 2 found give "2 (...), 5". With several controllers the
    // slot name is used in place of the bare position, which need not be unique across them.
    for (int32_t m : ld.members) {
      members += (members.empty() ? "" : ", ") + std::to_string(m);
      for (const DriveView& d : a.drives)
        if (d.number == m && !d.position.empty())
          members +=
              " (" + (a.controllers.size() > 1 ? SlotName(d) : BarePosition(d.position)) + ")";
    }
    lds.Add({std::to_string(ld.number), ld.name, ld.raid, ld.sizeText, ld.stateText,
             OperationText(ld.status), members.empty() ? "-" : members});
  }
  out += lds.Render() + "\n";

  TextTable drives;
  drives.Add({"DRIVE", "NAME", "SIZE", "STATE", "SMART", "MEDIA ERRORS", "BAD BLOCKS", "LD",
              "SERIAL", "MODEL"});
  // Serial and model go through EscapedText because they are the drive's own bytes and could
  // otherwise disturb the terminal or the columns. A drive in logical drive 0 shows "0"; "-" is
  // for a drive in none.
  for (const DriveView& d : a.drives)
    drives.Add({std::to_string(d.number), SlotName(d), d.sizeText, d.stateText, d.smartText,
                std::to_string(d.mediaErrors), OptionalText(d.badBlocks),
                d.logicalDrive ? std::to_string(*d.logicalDrive) : "-",
                d.serial.empty() ? "-" : EscapedText(d.serial), EscapedText(d.model)});
  out += drives.Render();
  return out;
}

// Keys come out in the order they are added, since Json is the ordered variant. Raw numbers stand
// beside their display texts, so a script need not parse the texts. Strings are stored unescaped
// here; JsonText deals with bad bytes when the document is written.
Json StatusJson(const ArraySnapshot& a) {
  Json j;
  j["daemon"] = {
      {"version", a.daemonVersion},
      {"driverVersion", a.driverVersion},
      {"ircdVersion", a.ircdVersion},
      {"eventCounter", a.eventCounter},
      {"driverAnswering", a.driver.answering},
      {"driverNotAnsweringSince", a.driver.answering ? Json(nullptr) : Json(a.driver.since)}};
  // Set before the loop so that an array without controllers gives [] rather than a missing key;
  // the two lists below do the same.
  j["controllers"] = Json::array();
  for (const ControllerView& c : a.controllers)
    j["controllers"].push_back({{"number", c.number},
                                {"name", c.name},
                                {"type", c.type},
                                {"bus", c.bus},
                                {"speed", c.speed},
                                {"version", c.version}});
  j["logicalDrives"] = Json::array();
  // The status is split up here: state becomes a plain number beside its text, while the operation
  // becomes a nested object or null. The members stay bare drive numbers, to be matched with
  // "number" in the drives list.
  for (const LogicalDriveView& ld : a.logicalDrives)
    j["logicalDrives"].push_back({{"number", ld.number},
                                  {"name", ld.name},
                                  {"controller", OptionalJson(ld.controller)},
                                  {"kind", ld.kind},
                                  {"raid", ld.raid},
                                  {"sizeKiB", ld.sizeKiB},
                                  {"sizeText", ld.sizeText},
                                  {"stripe", ld.stripe},
                                  {"state", ld.status.state},
                                  {"stateText", ld.stateText},
                                  {"operation", OperationJson(ld.status)},
                                  {"members", ld.members}});
  j["drives"] = Json::array();
  // badBlocks and logicalDrive can be null, while an empty serial stays an empty string, unlike
  // the "-" of the table.
  for (const DriveView& d : a.drives)
    j["drives"].push_back({{"number", d.number},
                           {"name", d.name},
                           {"controller", d.controller},
                           {"address", d.address},
                           {"position", d.position},
                           {"slotName", SlotName(d)},
                           {"sizeKiB", d.sizeKiB},
                           {"sizeText", d.sizeText},
                           {"state", d.state},
                           {"stateText", d.stateText},
                           {"smartState", d.smartState},
                           {"smartText", d.smartText},
                           {"mediaErrors", d.mediaErrors},
                           {"badBlocks", OptionalJson(d.badBlocks)},
                           {"logicalDrive", OptionalJson(d.logicalDrive)},
                           {"model", d.model},
                           {"serial", d.serial},
                           {"firmware", d.firmware}});
  return j;
}

}  // namespace orvik
