#include "driver/shared/wire/driver_options.h"

namespace orvik::command_wire {

Bytes EncodeDriverOptions(const DriverOptions& o) {
  Bytes out(kDriverOptionsSize, 0);
  ByteWriter w(out);
  w.I32(0, o.pollInterval);
  w.I32(4, o.errorThreshold);
  w.I32(8, o.failDriveOnThreshold);
  w.I32(12, o.autoRebuild);
  w.I32(16, o.reservedWord);
  w.I32(20, o.stopRebuildOnThreshold);
  w.I32(24, o.correctMismatches);
  w.I32(28, o.controllerSettingCopy);
  return out;
}

std::optional<DriverOptions> DecodeDriverOptions(std::span<const uint8_t> payload) {
  // The last word ends at 28 + 4 = 32, so this single check covers each read below.
  if (payload.size() < kDriverOptionsSize) return std::nullopt;
  ByteView v(payload);
  DriverOptions o;
  o.pollInterval = v.I32(0);
  o.errorThreshold = v.I32(4);
  o.failDriveOnThreshold = v.I32(8);
  o.autoRebuild = v.I32(12);
  o.reservedWord = v.I32(16);
  o.stopRebuildOnThreshold = v.I32(20);
  o.correctMismatches = v.I32(24);
  o.controllerSettingCopy = v.I32(28);
  return o;
}

}  // namespace orvik::command_wire
