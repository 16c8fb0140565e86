#include "client/time_left.h"

#include "client/text_format.h"

namespace orvik {

std::optional<int32_t> KnownSecondsRemaining(const LogicalDriveStatus& s, bool movingSeen) {
  // The daemon's word is 0 (or negative) until it has two progress
  // readings to go by: at the start, and for an operation it took over.
  if (s.operation == RunningOperation::kNone || s.progress == 0 || s.secondsRemaining <= 0 ||
      !movingSeen)
    return std::nullopt;
  return s.secondsRemaining;
}

std::string TimeLeftText(std::optional<int32_t> seconds) {
  return seconds ? DurationText(*seconds) : "unknown";
}

}  // namespace orvik
