/*
 * Converts the error entry between its struct and its 36-byte block. Encoding leaves bytes 1-3 and
 * 12-35 zero, and decoding ignores them.
 */
#include "driver/classic/wire/classic_error_entry.h"

namespace orvik::classic {

Bytes EncodeErrorEntry(const ErrorEntry& e) {
  Bytes out(kErrorEntrySize, 0);
  ByteWriter w(out);
  w.U8(0, e.type);
  w.I32(4, e.logicalDriveId);
  w.I32(8, e.memberIndex);
  return out;
}

std::optional<ErrorEntry> DecodeErrorEntry(std::span<const uint8_t> block) {
  if (block.size() < kErrorEntrySize) return std::nullopt;
  ByteView v(block);
  return ErrorEntry{v.U8(0), v.I32(4), v.I32(8)};
}

}  // namespace orvik::classic
