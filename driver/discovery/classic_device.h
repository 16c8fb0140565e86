// The classic driver's fixed control device.
#pragma once

#include "platform/driver_device.h"

namespace orvik {

// Opens "/dev/QuorIDE/qb0", else "/dev/qb0", for reading and writing; the
// descriptor or -1.
int OpenClassicDriver(DriverDevice& device);

}  // namespace orvik
