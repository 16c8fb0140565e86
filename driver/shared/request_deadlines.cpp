/*
 * Finds the command header inside a raw request by its ioctl form, reads the command code there
 * and chooses the time limit from that code.
 */
#include "driver/shared/request_deadlines.h"

#include <algorithm>

#include "common/bytes.h"
#include "driver/shared/wire/command_transport.h"

namespace orvik {

std::chrono::milliseconds DriverRequestDeadline(unsigned long request,
                                                std::span<const uint8_t> buffer,
                                                std::chrono::milliseconds standard) {
  size_t header;
  if (request == command_wire::kCharDeviceIoctl)
    header = command_wire::kCharHeaderOffset;
  else if (request == command_wire::kPassThroughIoctl)
    header = command_wire::kPassThroughHeaderOffset;
  else
    return standard;
  // Tested before the code word is read, so a buffer too short for a whole header falls back to
  // the standard limit.
  if (buffer.size() < header + command_wire::kCommandHeaderSize) return standard;
  switch (LoadU32(buffer.data() + header + 8)) {
    case command_wire::DRVCMD_SMART:
    case command_wire::DRVCMD_CONFIG_SECTOR:
    case command_wire::DRVCMD_SETTINGS_BLOCK:
    case command_wire::DRVCMD_RAW:
      // Taking the larger value only lengthens the wait: a standard of 5 s becomes 15 s, one of 20
      // s stays.
      return std::max(standard, kSlowRequestDeadline);
    default:
      return standard;
  }
}

}  // namespace orvik
