// Destructive commands say what will happen and go ahead only when told
// to: --yes, or "yes" typed on the terminal. Without a terminal and
// without --yes they refuse before anything is sent.
#pragma once

#include <optional>
#include <string>

#include "client/array_snapshot.h"
#include "client/console_context.h"

namespace orvik {

// true: go ahead. false: the refusal has been printed; the command exits
// kExitRefused without sending its request.
bool Confirmed(CommandContext& ctx, const std::string& consequence);

// What failing `drive` does to its logical drive when that costs data or
// the last redundancy ("Logical Drive#0 will go Offline: all data on it
// becomes unreachable"); none when nothing is at risk (a spare, a ready or
// already failed drive, a mirror that keeps another copy).
std::optional<std::string> FailConsequence(const ArraySnapshot& array, const DriveView& drive);

}  // namespace orvik
