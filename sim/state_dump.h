// The whole simulated state as JSON (the `dump` control command), with the
// driver requests received per command code. See sim/README.md for keys.
#pragma once

#include <string>

#include "sim/world.h"

namespace orvik::sim {

std::string DumpState(const World& world);

}  // namespace orvik::sim
