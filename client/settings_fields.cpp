/*
 * Turns NAME=VALUE text into a change of one field of an OptionsRecord, driven by a constant table
 * that gives every setting its text, limits, flags and a get/set function pair. ApplySetting
 * splits the text, finds the row, checks that it may be set, parses and checks the value as
 * int64_t, and calls the row's setter last. A refused assignment therefore never touches the
 * record. Code that lists the settings walks the same table, so row order is display order.
 */
#include "client/settings_fields.h"

#include <array>

#include "client/text_format.h"
#include "log/activity_log.h"

namespace orvik {
namespace {

// Expands to two initializers, getter then setter, which fill the last two members of a row. The
// lambdas capture nothing, so they convert to plain function pointers. The narrowing cast loses
// nothing as long as the value was checked first, as ApplySetting does.
#define ORVIK_INT_FIELD(field)                               \
  [](const OptionsRecord& r) -> int64_t { return r.field; }, \
      [](OptionsRecord& r, int64_t v) { r.field = static_cast<int32_t>(v); }

constexpr int64_t kBoolean = kSettingsBoolean;

// Rows are positional: name, meaning, minimum, maximum, settable, reserved, get, set. Keep the
// array size equal to the number of rows: a larger size still compiles and leaves rows with a null
// name and null functions. The limit INT32_MAX / 60 is 35791394 minutes, the most whose count in
// seconds, 2147483640, still fits in int32_t.
const std::array<SettingsField, 11> kFields = {{
    {"pollInterval", "seconds between two polls of the driver", 1, 98, true, false,
     ORVIK_INT_FIELD(pollInterval)},
    {"errorThreshold", "media or rebuild errors at which a drive counts as failing", 1, 32, true,
     false, ORVIK_INT_FIELD(errorThreshold)},
    {"failDriveOnThreshold", "fail a drive that reaches the error threshold", kBoolean, 1, true,
     false, ORVIK_INT_FIELD(failDriveOnThreshold)},
    {"autoRebuild", "rebuild degraded mirrors onto a spare by itself", kBoolean, 1, true, false,
     ORVIK_INT_FIELD(autoRebuild)},
    {"stopRebuildOnThreshold", "stop a rebuild whose errors reach the threshold", kBoolean, 1, true,
     false, ORVIK_INT_FIELD(stopRebuildOnThreshold)},
    {"correctMismatches", "consistency checks correct the mismatches they find", kBoolean, 1, true,
     false, ORVIK_INT_FIELD(correctMismatches)},
    {"activityLogSize", "size of the activity log file in KiB", 1, kMaxActivityLogKiB, true, false,
     ORVIK_INT_FIELD(activityLogSize)},
    {"smartEnabled", "SMART monitoring of the drives", kBoolean, 1, true, false,
     [](const OptionsRecord& r) -> int64_t { return r.smartEnabled; },
     [](OptionsRecord& r, int64_t v) { r.smartEnabled = static_cast<uint8_t>(v); }},
    {"smartCheckInterval", "minutes between two SMART status checks (0: every poll)", 0,
     INT32_MAX / 60, true, false, ORVIK_INT_FIELD(smartCheckInterval)},
    {"reservedWord", "reserved; passed to the driver with the settings", INT32_MIN, INT32_MAX,
     false, true, ORVIK_INT_FIELD(reservedWord)},
    {"controllerSettingCopy",
     "set by the daemon, not by you: its copy of the controller's own setting byte 1", INT32_MIN,
     INT32_MAX, false, false, ORVIK_INT_FIELD(controllerSettingCopy)},
}};

#undef ORVIK_INT_FIELD

// Matching is exact and case-sensitive, so "On" and empty text are refused; out is then left
// alone.
bool ParseBoolean(std::string_view text, int64_t& out) {
  if (text == "1" || text == "on" || text == "true" || text == "yes") {
    out = 1;
    return true;
  }
  if (text == "0" || text == "off" || text == "false" || text == "no") {
    out = 0;
    return true;
  }
  return false;
}

}  // namespace

std::span<const SettingsField> SettingsFields() { return kFields; }

// The pointer leads into the static table, so it stays valid and must not be freed.
const SettingsField* FindSettingsField(std::string_view name) {
  for (const SettingsField& f : kFields)
    if (name == f.name) return &f;
  return nullptr;
}

bool ApplySetting(std::string_view assignment, OptionsRecord& record, std::string& error) {
  // The first '=' splits: "a=b=c" gives the name "a" and the text "b=c". Blanks are not trimmed.
  const size_t eq = assignment.find('=');
  if (eq == std::string_view::npos) {
    error = "expected NAME=VALUE, got \"" + std::string(assignment) + "\"";
    return false;
  }
  const std::string_view name = assignment.substr(0, eq);
  const std::string_view text = assignment.substr(eq + 1);
  const SettingsField* f = FindSettingsField(name);
  if (!f) {
    error = "unknown setting \"" + std::string(name) + "\"";
    return false;
  }
  if (!f->settable) {
    error = std::string(f->name) + (f->reserved ? " is reserved and cannot be set"
                                                : " is kept by the daemon and cannot be set");
    return false;
  }
  int64_t value = 0;
  // The boolean minimum is a marker, not a bound, so this branch must come before the range check,
  // which would let -1 through.
  if (f->minimum == kBoolean) {
    if (!ParseBoolean(text, value)) {
      error = std::string(f->name) + " takes on or off (1 or 0), not \"" + std::string(text) + "\"";
      return false;
    }
  } else {
    int32_t word = 0;
    // Decimal words in their signed range: no hex, no wrap-around.
    if (!ParseDecimal(text, word)) {
      error = std::string(f->name) + " takes a number, not \"" + std::string(text) + "\"";
      return false;
    }
    value = word;
    // Both ends are allowed: pollInterval=98 passes, 99 is refused.
    if (value < f->minimum || value > f->maximum) {
      error = std::string(f->name) + " must be from " + std::to_string(f->minimum) + " to " +
              std::to_string(f->maximum);
      return false;
    }
  }
  f->set(record, value);
  return true;
}

}  // namespace orvik
