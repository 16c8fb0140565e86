// The classic driver's eight requests as the simulated controller answers
// them: each block of exactly its size (another size is EINVAL, another
// code ENOTTY), decoded and encoded with the shared layouts of
// driver/classic/wire. The error-entry request answers 1 while it delivers
// an entry and 0 when none is left.
#pragma once

#include <span>

#include "sim/classic/classic_arrays.h"
#include "sim/ioctl_outcome.h"
#include "sim/world.h"

namespace orvik::sim {

IoctlOutcome HandleClassicRequest(World& world, ClassicArrays& arrays, unsigned long request,
                                  std::span<uint8_t> buffer);

}  // namespace orvik::sim
