// Sentences for the daemon's events (the event ring) and for the records
// of its activity log.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "log/activity_log.h"
#include "log/event_ring.h"

namespace orvik {

// How a sentence names the drives an event refers to.
class DriveNamer {
 public:
  virtual ~DriveNamer() = default;
  // A drive by its number; `address` is the drive address the event also
  // carries (0xFF when it carries none).
  virtual std::string ByNumber(uint8_t number, uint8_t address) = 0;
  // A drive by its drive address (0xFF: none).
  virtual std::string ByAddress(uint8_t address) = 0;
};

// "rebuild", "check", "physical drive", ... for the JSON "kind" field.
std::string EventKindName(uint8_t type);

std::string EventSentence(const OperationEvent& event, DriveNamer& drives);

std::string ActivitySentence(const ActivityRecord& record);
// "2024-05-01 12:00:00" from the record's own local-time fields.
std::string ActivityTimeText(const ActivityRecord& record);
// The record's time as seconds since 1970. The daemon writes its local
// time; it is read in the console's zone (TZ), the daemon's own when both
// run on one machine. None for fields that name no time.
std::optional<time_t> ActivityTime(const ActivityRecord& record);

}  // namespace orvik
