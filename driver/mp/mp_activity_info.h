// What the MP driver's counts of the running step (command 9) mean as
// percent done and seconds left of the whole operation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvik {

// The driver counts the running step (one pair) against the whole logical
// drive's total T = driverValue x one pair's blocks; `done` already covers
// the pairs finished before. A driver value or pair count of 0 counts as 1.
// Percent: 100 for T = 0, -1 when more is done than T.
int32_t MpOperationPercent(uint32_t done, uint32_t total, uint32_t driverValue, size_t pairs);
// From E, the seconds the running step has taken: -1 with nothing done yet
// or counts past the total.
int32_t MpSecondsRemaining(uint32_t done, uint32_t total, uint32_t elapsed, uint32_t driverValue,
                           size_t pairs);
// `done` plus the blocks of the `finished` pairs before, held to 32 bits.
uint32_t MpBlocksDone(uint32_t stepDone, uint32_t total, uint32_t driverValue, int32_t finished);

}  // namespace orvik
