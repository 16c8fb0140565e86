/*
 * Builds the error log a simulated drive returns, from its error counters and the times kept for
 * its errors.
 */
#include "sim/error_log.h"

#include <algorithm>

namespace orvik::sim {

command_wire::ErrorLog BuildErrorLog(const SimDrive& d) {
  command_wire::ErrorLog log{};
  ByteWriter w(log.data(), log.size());
  w.U32(0, uint32_t(d.position));
  w.U32(4, d.mediaErrors);
  command_wire::SetMediaErrorCount(log, uint16_t(std::min<uint32_t>(d.mediaErrors, 0xFFFF)));
  // An entry needs a stored time, a counted error and room in the log, so the smallest of the
  // three decides.
  size_t entries = std::min<size_t>({d.errorTimes.size(), d.mediaErrors, kErrorLogEntries});
  for (size_t c = 0; c < entries; ++c) {
    size_t o = command_wire::kMediaErrorEntryOffset + command_wire::kMediaErrorEntrySize * c;
    // With reportedErrors at 2, entries 0 and 1 start with 0x01 and later ones with 0x81.
    w.U8(o, uint8_t((c < d.reportedErrors ? 0 : 0x80) | 0x01));
    w.U32(o + 1, uint32_t(0x1000 * (c + 1) + uint32_t(d.position)));
    w.U32(o + 5, uint32_t(d.errorTimes[c]));
    w.U8(o + 9, 0x51);
    w.U8(o + 10, 0x40);
  }
  return log;
}

}  // namespace orvik::sim
