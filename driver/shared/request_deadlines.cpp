#include "driver/shared/request_deadlines.h"

#include <algorithm>

#include "common/bytes.h"
#include "driver/shared/wire/command_transport.h"

namespace orvik {

std::chrono::milliseconds DriverRequestDeadline(unsigned long request,
                                                std::span<const uint8_t> buffer,
                                                std::chrono::milliseconds standard) {
  size_t header;
  if (request == mp133::kCharDeviceIoctl)
    header = mp133::kCharHeaderOffset;
  else if (request == mp133::kPassThroughIoctl)
    header = mp133::kPassThroughHeaderOffset;
  else
    return standard;
  if (buffer.size() < header + mp133::kCommandHeaderSize) return standard;
  switch (LoadU32(buffer.data() + header + 8)) {
    case mp133::DRVCMD_SMART:
    case mp133::DRVCMD_CONFIG_SECTOR:
    case mp133::DRVCMD_SETTINGS_BLOCK:
    case mp133::DRVCMD_RAW:
      return std::max(standard, kSlowRequestDeadline);
    default:
      return standard;
  }
}

}  // namespace orvik
