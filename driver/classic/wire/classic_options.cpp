/*
 * Converts the driver settings between their struct and the 28-byte settings block. Every word
 * passes through as a signed number with no range check, and even on/off-like settings are not
 * reduced to 0 or 1, so decoding and encoding again gives the same 28 bytes.
 */
#include "driver/classic/wire/classic_options.h"

namespace orvik::classic {

Bytes EncodeDriverOptions(const DriverOptions& o) {
  Bytes out(kOptionsSize, 0);
  ByteWriter w(out);
  w.I32(0, o.pollInterval);
  w.I32(4, o.errorThreshold);
  w.I32(8, o.failDriveOnThreshold);
  w.I32(12, o.autoRebuild);
  w.I32(16, o.reservedWord);
  w.I32(20, o.stopRebuildOnThreshold);
  w.I32(24, o.correctMismatches);
  return out;
}

std::optional<DriverOptions> DecodeDriverOptions(std::span<const uint8_t> block) {
  if (block.size() < kOptionsSize) return std::nullopt;
  ByteView v(block);
  DriverOptions o;
  o.pollInterval = v.I32(0);
  o.errorThreshold = v.I32(4);
  o.failDriveOnThreshold = v.I32(8);
  o.autoRebuild = v.I32(12);
  o.reservedWord = v.I32(16);
  o.stopRebuildOnThreshold = v.I32(20);
  o.correctMismatches = v.I32(24);
  return o;
}

}  // namespace orvik::classic
