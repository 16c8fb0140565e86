// Codes of background operations that both numbered-command drivers use
// alike: the activity a logical drive reports, the step types of the
// activity-control command, and how a finished operation ended.
#pragma once

#include <cstdint>

namespace orvik::command_wire {

// The activity of a logical drive in the adapter status.
inline constexpr uint8_t kActivityNone = 0;
inline constexpr uint8_t kActivityRebuild = 1;
inline constexpr uint8_t kActivityCheck = 2;
inline constexpr uint8_t kActivityRebuildOptimal = 3;  // rebuild of an optimal logical drive

// Step types of activity control; step n starts activity n + 1.
inline constexpr uint32_t kStepRebuild = 0;
inline constexpr uint32_t kStepCheck = 1;
inline constexpr uint32_t kStepRebuildOptimal = 2;
inline constexpr uint32_t kStepStop = 3;

// The step that runs (a step of) `activity`; a rebuild of an optimal logical
// drive for anything but a check or a rebuild.
constexpr uint32_t StepOf(uint32_t activity) {
  switch (activity) {
    case kActivityCheck:
      return kStepCheck;
    case kActivityRebuild:
      return kStepRebuild;
    default:
      return kStepRebuildOptimal;
  }
}

// How the last step ended.
inline constexpr uint32_t kCompletionSucceeded = 1;
inline constexpr uint32_t kCompletionAborted = 2;

}  // namespace orvik::command_wire
