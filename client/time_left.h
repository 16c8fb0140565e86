// How long a running operation still needs, the same in every view: the
// driver's estimate counts only once the operation has done something, and
// for an operation that was already running when it was first seen (the
// estimate may rest on a rate from before), only once a second progress
// reading has shown it moving.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/reply_blocks.h"

namespace orvik {

// Seconds left, none while they are unknown. `movingSeen`: false for an
// operation found running whose progress has not changed since.
std::optional<int32_t> KnownSecondsRemaining(const LogicalDriveStatus& status,
                                             bool movingSeen = true);

// "1m 20s" or "unknown".
std::string TimeLeftText(std::optional<int32_t> seconds);

}  // namespace orvik
