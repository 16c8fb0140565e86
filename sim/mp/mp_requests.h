// The MP driver's commands as the simulated controller answers them: its
// own commands (2, 8, 9, 10, 19, 20, 22, 41, 42-46) from the MP state, and
// those it shares with the MP133 driver (3, 4, 18, 21, 101-107) by the
// MP133 handlers. Every command describes controller 0.
#pragma once

#include <span>

#include "driver/mp/wire/mp_transport.h"
#include "sim/ioctl_outcome.h"
#include "sim/mp/mp_arrays.h"
#include "sim/mp133/mp133_commands.h"
#include "sim/world.h"

namespace orvik::sim {

// Parses the request (any of the three forms), refuses a pass-through
// variant the scenario's disks do not take, counts it, applies injected
// failures, runs the command and writes the reply in place.
IoctlOutcome HandleMpRequest(World& world, MpArrays& arrays, unsigned long request,
                             std::span<uint8_t> buffer);

CommandAnswer RunMpCommand(World& world, MpArrays& arrays, const mp::ReceivedCommand& cmd);

}  // namespace orvik::sim
