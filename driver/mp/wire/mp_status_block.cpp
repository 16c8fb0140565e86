/*
 * Converts between a StatusBlock and its 64 bytes, carrying the state values over unchecked; bytes
 * beyond the 64th are ignored on decoding.
 */
#include "driver/mp/wire/mp_status_block.h"

namespace orvik::mp {

Bytes EncodeStatusBlock(const StatusBlock& s) {
  Bytes out(kStatusBlockSize, 0);
  ByteWriter w(out);
  // One pass serves all four arrays: i = 3 writes at 12, 28, 44 and 60, and the last word ends at
  // byte 64.
  for (size_t i = 0; i < kStatusEntries; ++i) {
    w.U32(0 + 4 * i, s.logicalDriveStates[i]);
    w.U32(16 + 4 * i, s.driveStates[i]);
    w.U32(32 + 4 * i, s.errorLogFlags[i]);
    w.U32(48 + 4 * i, s.activities[i]);
  }
  return out;
}

std::optional<StatusBlock> DecodeStatusBlock(std::span<const uint8_t> reply) {
  if (reply.size() < kStatusBlockSize) return std::nullopt;
  ByteView v(reply);
  StatusBlock s;
  for (size_t i = 0; i < kStatusEntries; ++i) {
    s.logicalDriveStates[i] = v.U32(0 + 4 * i);
    s.driveStates[i] = v.U32(16 + 4 * i);
    s.errorLogFlags[i] = v.U32(32 + 4 * i);
    s.activities[i] = v.U32(48 + 4 * i);
  }
  return s;
}

}  // namespace orvik::mp
