// The bash completion of orvikctl, generated from the same command table
// as the command line, so the two cannot drift apart. The shipped
// client/completion/orvikctl.bash is this text (a test compares them).
#pragma once

#include <string>
#include <vector>

#include "client/array_snapshot.h"

namespace orvik {

std::string BashCompletion();

// What the script offers from a running daemon: every drive by the names
// that stay with it (port:N or pos:TEXT, after controller:C/ with several
// controllers; serial:TEXT), and the logical drives' numbers.
std::vector<std::string> DriveCompletions(const ArraySnapshot& array);
std::vector<std::string> LogicalDriveCompletions(const ArraySnapshot& array);

}  // namespace orvik
