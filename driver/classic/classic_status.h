// What the classic driver's status answer means for a logical drive, the
// remaining-time estimate, and the texts of drive state changes.
#pragma once

#include <cstdint>
#include <ctime>

#include "driver/classic/wire/classic_activity.h"

namespace orvik {

struct ClassicStatus {
  uint32_t state = 0;
  uint32_t rebuildRunning = 0;
  uint32_t checkRunning = 0;
  uint32_t progress = 0;
  uint32_t operationErrors = 0;
};

// The fields the answer sets; a running operation is 1 at the build and 2
// in a poll, so that the first poll reports it as started. False for a
// status code the driver should not give (nothing changes then).
bool MapClassicStatus(const classic::ActivityBlock& answer, bool initial, ClassicStatus* out);

// Seconds left at the pace since the operation was first seen; -1 until the
// progress has moved at least one per cent.
int32_t ClassicSecondsRemaining(time_t operationStart, time_t lastProgressTime, uint32_t progress,
                                uint32_t progressAtStart);

// The texts of a drive's new state; empty when the state goes unreported.
const char* MemberStateText(uint32_t state);
const char* SpareStateText(uint32_t state);

}  // namespace orvik
