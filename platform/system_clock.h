// The operating system's clocks, the one a daemon's Env carries.
#pragma once

#include "common/clock.h"

namespace orvik {

// Holds no state, so one serves everyone.
const TimeSource& SystemClock();

}  // namespace orvik
