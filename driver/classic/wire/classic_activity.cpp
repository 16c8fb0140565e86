/*
 * Converts the activity block between its struct and its wire form. One layout serves both the
 * request and the answer, so a caller encodes a block, sends it and decodes the same buffer.
 */
#include "driver/classic/wire/classic_activity.h"

namespace orvik::classic {

Bytes EncodeActivityBlock(const ActivityBlock& b) {
  Bytes out(kActivitySize, 0);
  ByteWriter w(out);
  w.I32(0, b.logicalDriveId);
  w.I32(4, b.subCommand);
  w.I32(8, b.status);
  w.I32(12, b.progress);
  w.I32(16, b.rebuildErrors);
  w.I32(20, b.checkErrors);
  return out;
}

std::optional<ActivityBlock> DecodeActivityBlock(std::span<const uint8_t> block) {
  if (block.size() < kActivitySize) return std::nullopt;
  ByteView v(block);
  return ActivityBlock{v.I32(0), v.I32(4), v.I32(8), v.I32(12), v.I32(16), v.I32(20)};
}

}  // namespace orvik::classic
