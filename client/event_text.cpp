/*
 * Turns the bytes of daemon events and the fields of activity records into English sentences.
 * EventSentence picks a helper by event type, and that helper reads the body with e.b(i), where
 * b(1) is the first byte after the type and the meaning of the others depends on the type. Drive
 * wording is left to the caller's DriveNamer, so the same event can be worded with or without a
 * live daemon. Activity records take a separate path, with their own codes and a calendar time
 * instead of a seconds count. Unknown types and codes still give a sentence that shows the number.
 */
#include "client/event_text.h"

#include <cstdio>

#include "database/records.h"
#include "log/operation_events.h"
#include "protocol/display_texts.h"

namespace orvik {
namespace {

std::string LogicalDriveState(uint32_t state) {
  // LogicalDriveStateText takes a whole record, so the state is wrapped in an otherwise default
  // one.
  LogicalDriveRecord r;
  r.state = state;
  return LogicalDriveStateText(r);
}

std::string LogicalDriveName(uint8_t number) { return NumberedName("Logical Drive", number); }

const char* OperationTitle(uint8_t op) {
  switch (op) {
    case 0:
      return "Rebuild";
    case 1:
      return "Consistency check";
    // The default stands for 2, the one value left after the caller's remainder by 3.
    default:
      return "Initialization";
  }
}

const char* PhaseText(uint8_t phase) {
  switch (phase) {
    case 0:
      return "started";
    case 1:
      return "stopped";
    case 2:
      return "aborted";
    // The default stands for phase 3, since the caller rejects codes above 11 first.
    default:
      return "completed";
  }
}

std::string OperationSentence(const OperationEvent& e, DriveNamer& drives) {
  const uint8_t sub = e.b(1);
  if (sub > 11) return "Operation event with unknown code " + std::to_string(sub) + ".";
  // The code packs both values as phase * 3 + operation. Code 10 gives operation 1 and phase 3, a
  // completed consistency check. The order of the titles and phases above depends on this.
  const uint8_t op = sub % 3;
  const uint8_t phase = sub / 3;
  std::string text = OperationTitle(op);
  // A rebuild is told by its two drives below, so its logical drive byte is not used.
  if (op != 0 && e.b(2) != kNoDrive) text += " of " + LogicalDriveName(e.b(2));
  text += std::string(" ") + PhaseText(phase);
  // One known address is enough to print the pair; the namer then words the absent one.
  // Initialization has no drive pair.
  if (op != 2 && (e.b(3) != kNoDrive || e.b(4) != kNoDrive))
    text += ": " + drives.ByAddress(e.b(3)) + (op == 0 ? " onto " : " against ") +
            drives.ByAddress(e.b(4));
  if (phase == 3 && op != 2) {
    // Counts are 16-bit with the low byte first: bytes 5 and 1 make 5 + 1 * 256 = 261.
    const uint16_t errors = uint16_t(e.b(5) | e.b(6) << 8);
    const uint16_t mismatches = uint16_t(e.b(7) | e.b(8) << 8);
    text += " (" + std::to_string(errors) + (errors == 1 ? " error, " : " errors, ") +
            std::to_string(mismatches) + (mismatches == 1 ? " mismatch)" : " mismatches)");
  }
  return text + ".";
}

std::string LogicalDriveSentence(const OperationEvent& e) {
  // Byte 5 selects the case and so decides which other bytes count. The configuration-wide cases 1
  // to 3 name no logical drive.
  switch (e.b(5)) {
    case 0:
      // The new state comes before the old one in the event, so the bytes are read in reverse: 2
      // then 0 reads "from Optimal to Degraded".
      return LogicalDriveName(e.b(1)) + " went from " + LogicalDriveState(e.b(3)) + " to " +
             LogicalDriveState(e.b(2)) + ".";
    case 4:
      return LogicalDriveName(e.b(1)) + " was deleted (it was " + LogicalDriveState(e.b(3)) + ").";
    case 1:
      return "The configuration was cleared.";
    case 2:
      return "A new configuration was written.";
    case 3:
      return "Logical drives were added to the configuration.";
    default:
      return "Logical-drive event with unknown case " + std::to_string(e.b(5)) + ".";
  }
}

std::string PhysicalDriveSentence(const OperationEvent& e, DriveNamer& drives) {
  // The namer gets the number and the address from the event itself, so the name does not depend
  // on the present drive list.
  const std::string name = drives.ByNumber(e.b(1), e.b(2));
  switch (e.b(5)) {
    case 0:
      return name + " went from " + DriveStateText(e.b(4)) + " to " + DriveStateText(e.b(3)) + ".";
    case 1:
      return name + " was inserted (" + DriveStateText(e.b(3)) + ").";
    case 2:
      // A removed drive is described by its old state in byte 4, an inserted one by its new state
      // in byte 3.
      return name + " was removed (it was " + DriveStateText(e.b(4)) + ").";
    default:
      return "Drive event with unknown case " + std::to_string(e.b(5)) + " for " + name + ".";
  }
}

std::string DriveErrorsSentence(const OperationEvent& e, DriveNamer& drives) {
  // Each byte is widened before its shift, so a high byte of 0x80 or more does not reach a sign
  // bit. 0x10, 0x27, 0, 0 gives 0x2710, or 10000.
  const uint32_t count =
      uint32_t(e.b(2)) | uint32_t(e.b(3)) << 8 | uint32_t(e.b(4)) << 16 | uint32_t(e.b(5)) << 24;
  // This event has no address byte, so the namer is told there is none.
  return drives.ByNumber(e.b(1), kNoDrive) + " has " + std::to_string(count) +
         (count == 1 ? " error" : " errors") + " logged.";
}

std::string DriverLinkSentence(const OperationEvent& e) {
  if (e.b(1) == 1) return "Driver communication restored.";
  const uint32_t err =
      uint32_t(e.b(2)) | uint32_t(e.b(3)) << 8 | uint32_t(e.b(4)) << 16 | uint32_t(e.b(5)) << 24;
  // An error number of 0 means none was given and is left out.
  return "Driver communication lost" + (err ? " (errno " + std::to_string(err) + ")" : "") + ".";
}

}  // namespace

std::string EventKindName(uint8_t type) {
  switch (type) {
    case EVENT_OPERATION:
      return "operation";
    case EVENT_LOGICAL_DRIVE:
      return "logicalDrive";
    case EVENT_PHYSICAL_DRIVE:
      return "drive";
    case EVENT_DRIVE_ERRORS:
      return "driveErrors";
    case EVENT_DRIVER_LINK:
      return "driverLink";
    case EVENT_SETTINGS:
      return "settings";
    default:
      return "unknown";
  }
}

std::string EventSentence(const OperationEvent& e, DriveNamer& drives) {
  switch (e.type()) {
    case EVENT_OPERATION:
      return OperationSentence(e, drives);
    case EVENT_LOGICAL_DRIVE:
      return LogicalDriveSentence(e);
    case EVENT_PHYSICAL_DRIVE:
      return PhysicalDriveSentence(e, drives);
    case EVENT_DRIVE_ERRORS:
      return DriveErrorsSentence(e, drives);
    case EVENT_DRIVER_LINK:
      return DriverLinkSentence(e);
    case EVENT_SETTINGS:
      return e.b(1) == 1 ? "The driver refused the settings; they are saved and in force."
                         : "Settings event with unknown case " + std::to_string(e.b(1)) + ".";
    default:
      return "Event of unknown type " + std::to_string(e.type()) + ".";
  }
}

std::string ActivitySentence(const ActivityRecord& r) {
  const std::string ld = LogicalDriveName(r.logicalDrive);
  switch (r.code) {
    case ACTIVITY_REBUILD_STARTED:
      return "Rebuild of " + ld + " started.";
    case ACTIVITY_REBUILD_STOPPED:
      return "Rebuild of " + ld + " stopped on request.";
    case ACTIVITY_CHECK_STARTED:
      return "Consistency check of " + ld + " started.";
    case ACTIVITY_CHECK_STOPPED:
      return "Consistency check of " + ld + " stopped on request.";
    case ACTIVITY_REBUILD_ABORTED:
      return "Rebuild of " + ld + " aborted.";
    case ACTIVITY_CHECK_ABORTED:
      return "Consistency check of " + ld + " aborted.";
    case ACTIVITY_REBUILD_COMPLETED:
      return "Rebuild of " + ld + " completed.";
    case ACTIVITY_CHECK_COMPLETED:
      return "Consistency check of " + ld + " completed.";
    case ACTIVITY_INIT_STARTED:
      return "Initialization of " + ld + " started.";
    case ACTIVITY_INIT_STOPPED:
      return "Initialization of " + ld + " stopped on request.";
    case ACTIVITY_INIT_ABORTED:
      return "Initialization of " + ld + " aborted.";
    case ACTIVITY_INIT_COMPLETED:
      return "Initialization of " + ld + " completed.";
    case ACTIVITY_CHECK_COMPLETED_CORRECTED:
    case ACTIVITY_CHECK_COMPLETED_UNCORRECTED:
      // value2 holds the errors and value1 the mismatches, the reverse of their order in the
      // sentence.
      return "Consistency check of " + ld + " completed with " + std::to_string(r.value2) +
             (r.value2 == 1 ? " error and " : " errors and ") + std::to_string(r.value1) +
             (r.value1 == 1 ? " mismatch" : " mismatches") +
             (r.code == ACTIVITY_CHECK_COMPLETED_CORRECTED ? ", corrected." : ", not corrected.");
    default:
      return "Activity with unknown code " + std::to_string(r.code) + " on " + ld + ".";
  }
}

std::string ActivityTimeText(const ActivityRecord& r) {
  char buffer[48];
  // The month is stored from 0, so 2 prints as 03. Nothing is range-checked here, so a record that
  // ActivityTime rejects still prints its fields.
  std::snprintf(buffer, sizeof buffer, "%02u%02u-%02u-%02u %02u:%02u:%02u", unsigned(r.century),
                unsigned(r.yearInCentury), unsigned(r.month) + 1, unsigned(r.day), unsigned(r.hour),
                unsigned(r.minute), unsigned(r.second));
  return buffer;
}

std::optional<time_t> ActivityTime(const ActivityRecord& r) {
  // Checked first because mktime would carry an out-of-range field over into another date instead
  // of failing. Second 60 is let through as a leap second.
  if (r.month > 11 || r.day < 1 || r.day > 31 || r.hour > 23 || r.minute > 59 || r.second > 60 ||
      r.yearInCentury > 99)
    return std::nullopt;
  std::tm tm{};
  // tm_year counts from 1900: century 20 and year 24 give 2024 - 1900 = 124.
  tm.tm_year = int(r.century) * 100 + int(r.yearInCentury) - 1900;
  tm.tm_mon = r.month;
  tm.tm_mday = r.day;
  tm.tm_hour = r.hour;
  tm.tm_min = r.minute;
  tm.tm_sec = r.second;
  // The record has no daylight-saving flag; -1 makes mktime work it out from the zone, where 0
  // would shift summer times by an hour.
  tm.tm_isdst = -1;
  const time_t t = std::mktime(&tm);
  if (t == time_t(-1)) return std::nullopt;
  return t;
}

}  // namespace orvik
