/*
 * Packs status, result, version and activity values into fixed-size blocks, and unpacks the status
 * block. Each encoder starts from a zeroed array and writes at fixed offsets, so changing an
 * offset or width changes what the other side reads.
 */
#include "protocol/reply_blocks.h"

#include "common/bytes.h"

namespace orvik {

std::array<uint8_t, kLogicalDriveStatusSize> EncodeLogicalDriveStatus(const LogicalDriveStatus& s) {
  std::array<uint8_t, kLogicalDriveStatusSize> out{};
  EncodeLogicalDriveStatus(s, out.data());
  return out;
}

std::optional<LogicalDriveStatus> DecodeLogicalDriveStatus(std::span<const uint8_t> in) {
  // Longer input is accepted and the bytes after the eighth are ignored.
  if (in.size() < kLogicalDriveStatusSize) return std::nullopt;
  ByteView v(in);
  // A word of 0x002A0301 gives state 1, operation 3 (rebuild) and progress 0x2A, 42 percent.
  const uint32_t word = v.U32(0);
  LogicalDriveStatus s;
  s.state = word & 0xFF;
  s.operation = RunningOperation((word >> 8) & 0xFF);
  s.progress = word >> 16;
  s.secondsRemaining = v.I32(4);
  return s;
}

std::array<uint8_t, kLastResultSize> EncodeLastResult(const std::array<uint32_t, 3>& words) {
  std::array<uint8_t, kLastResultSize> out{};
  ByteWriter w(out);
  // The three words land at offsets 0, 4 and 8.
  for (size_t i = 0; i < words.size(); ++i) w.U32(4 * i, words[i]);
  return out;
}

std::array<uint8_t, kControllerVersionSize> EncodeControllerVersion(const ControllerRecord& c) {
  std::array<uint8_t, kControllerVersionSize> out{};
  ByteWriter w(out);
  w.U16(0, c.adapterValue7);
  w.U16(2, c.adapterValue8);
  w.U32(4, c.adapterValue9);
  return out;
}

std::array<uint8_t, kLogicalDriveActivitySize> EncodeLogicalDriveActivity(
    const LogicalDriveRecord& ld) {
  std::array<uint8_t, kLogicalDriveActivitySize> out{};
  ByteWriter w(out);
  w.U32(0, ld.state);
  w.U32(4, ld.rebuildRunning);
  w.U32(8, ld.checkRunning);
  return out;
}

}  // namespace orvik
