/*
 * Converts the error-log block between its struct and its wire form, treating the log itself as
 * raw bytes.
 */
#include "driver/classic/wire/classic_error_log.h"

#include <algorithm>

namespace orvik::classic {

Bytes EncodeErrorLogBlock(const ErrorLogBlock& b) {
  Bytes out(kErrorLogBlockSize, 0);
  ByteWriter w(out);
  w.I32(0, b.logicalDriveId);
  w.I32(4, b.memberIndex);
  w.Copy(kErrorLogOffset, b.log.data(), kErrorLogBlockSize - kErrorLogOffset);
  return out;
}

std::optional<ErrorLogBlock> DecodeErrorLogBlock(std::span<const uint8_t> block) {
  if (block.size() < kErrorLogBlockSize) return std::nullopt;
  ByteView v(block);
  ErrorLogBlock b;
  b.logicalDriveId = v.I32(0);
  b.memberIndex = v.I32(4);
  // A 519-byte block gives 519 - 8 = 511 log bytes, a 520-byte one all 512; the minimum keeps
  // longer buffers from overrunning the array.
  v.CopyTo(kErrorLogOffset, b.log.data(), std::min(kErrorLogSize, block.size() - kErrorLogOffset));
  return b;
}

}  // namespace orvik::classic
