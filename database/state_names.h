// The names of the drive and logical-drive state codes, as the console,
// the alerts and the protocol's texts show them. nullptr for a code that
// has no name; each caller says what stands for it.
#pragma once

#include <cstdint>

namespace orvik {

const char* DriveStateName(uint32_t state);
const char* LogicalDriveStateName(uint32_t state);

}  // namespace orvik
