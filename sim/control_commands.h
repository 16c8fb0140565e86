// The control commands of `orvik-sim ctl` (see sim/README.md), dispatched
// from one table that also checks the argument counts.
#pragma once

#include <string>
#include <vector>

#include "sim/world.h"

namespace orvik::sim {

struct ControlResult {
  bool ok = false;
  std::string text;  // output on success, the message otherwise
};

// args[0] is the command name.
ControlResult RunControlCommand(World& world, const std::vector<std::string>& args);

// The usage lines, one per command.
std::string ControlUsage();

}  // namespace orvik::sim
