/*
 * Translates without keeping anything between calls: driver answers become a state, running flags
 * and a progress held within 0 to 100, times and progress become an estimate, and drive states
 * become texts.
 */
#include "driver/classic/classic_status.h"

#include <algorithm>

#include "database/records.h"

namespace orvik {

bool MapClassicStatus(const classic::ActivityBlock& a, bool initial, ClassicStatus* out) {
  const uint32_t running = initial ? 1 : 2;
  const uint32_t progress = uint32_t(std::clamp(a.progress, 0, 100));
  switch (a.status) {
    case 0:
    case 1:
    case 2:
    case classic::kStatusOffline:
      *out = {uint32_t(a.status), 0, 0, 0, 0};
      return true;
    case classic::kStatusRebuilding:
      *out = {kLogicalDriveDegraded, running, 0, progress, uint32_t(std::max(a.rebuildErrors, 0))};
      return true;
    case classic::kStatusChecking:
      *out = {kLogicalDriveOptimal, 0, running, progress, uint32_t(std::max(a.checkErrors, 0))};
      return true;
    default:
      return false;
  }
}

int32_t ClassicSecondsRemaining(time_t operationStart, time_t lastProgressTime, uint32_t progress,
                                uint32_t progressAtStart) {
  if (operationStart == 0 || lastProgressTime == 0) return -1;
  // Subtracting as signed 64-bit lets a progress below its start come out negative instead of
  // wrapping to a huge value.
  if (int64_t(progress) - int64_t(progressAtStart) < 1) return -1;
  // Going from 10 to 30 per cent in 60 seconds is 3 seconds for each, so the 70 left give 210.
  const double perCent =
      double(lastProgressTime - operationStart) / double(progress - progressAtStart);
  return int32_t(perCent * double(100 - std::min<uint32_t>(progress, 100)));
}

const char* MemberStateText(uint32_t state) {
  switch (state) {
    case kDriveCritical:
      return "Critical";
    case kDriveFailed:
      return "Failed";
    case kDriveOffline:
      return "Offline";
    default:
      return "";
  }
}

const char* SpareStateText(uint32_t state) {
  return state == kDriveOnline ? "Online" : MemberStateText(state);
}

}  // namespace orvik
