// The MP133 driver's commands as the simulated controller answers them: one
// handler per command code, each decoding its payload with the shared
// layouts of driver/mp133/wire and answering from the World. Commands that carry
// no controller number address controller 0.
#pragma once

#include <cstdint>
#include <span>

#include "common/bytes.h"
#include "driver/shared/wire/command_transport.h"
#include "sim/ioctl_outcome.h"
#include "sim/world.h"

namespace orvik::sim {

// Parses the request in `buffer` (as ioctl `request` carries it), counts it,
// applies injected failures, runs the command and writes the reply in place.
// A buffer the parser rejects is answered as a failed ioctl and left as is.
IoctlOutcome HandleMp133Request(World& world, unsigned long request, std::span<uint8_t> buffer);

// One command already parsed; exposed for tests of single commands.
struct CommandAnswer {
  int error = 0;  // errno; 0 = success
  Bytes payload;
  uint32_t result = 0;  // the reply header's result word
};
CommandAnswer RunMp133Command(World& world, const command_wire::ReceivedCommand& cmd);

}  // namespace orvik::sim
