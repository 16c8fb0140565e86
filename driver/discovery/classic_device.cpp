/*
 * Tries the classic driver's two node names in order and returns the first descriptor that opens,
 * 0 included, which the caller must close.
 */
#include "driver/discovery/classic_device.h"

#include <fcntl.h>

namespace orvik {

int OpenClassicDriver(DriverDevice& device) {
  for (const char* node : {"/dev/QuorIDE/qb0", "/dev/qb0"}) {
    DeviceOpenResult r = device.Open(node, O_RDWR);
    if (r.handle >= 0) return r.handle;
  }
  return -1;
}

}  // namespace orvik
