/*
 * Converts progress and activity-control records between structs and fixed-size byte payloads,
 * with a matching encoder and decoder for each message. Encoders start from a zero-filled buffer,
 * so the gaps between fields go out as zero without being written. Decoders check the length
 * before the first read, and accept longer input while ignoring the excess. Field values pass
 * through unchecked, so judging a step type or completion code is left to the caller.
 */
#include "driver/mp133/wire/mp133_activity.h"

namespace orvik::mp133 {

Bytes EncodeProgressRequest(uint32_t driverId) {
  Bytes out(kProgressSize, 0);
  ByteWriter(out).U32(0, driverId);
  return out;
}

std::optional<uint32_t> DecodeProgressRequest(std::span<const uint8_t> payload) {
  // Needs the full 48 bytes although only the first four are read: a request is as long as a
  // reply.
  if (payload.size() < kProgressSize) return std::nullopt;
  return ByteView(payload).U32(0);
}

Bytes EncodeProgressReply(const ActivityProgress& p) {
  Bytes out(kProgressSize, 0);
  ByteWriter w(out);
  w.U32(0, p.driverId);
  w.U32(8, p.totalBlocks);
  w.U32(12, p.blocksDone);
  w.U32(16, p.mismatchCount);
  w.U32(20, p.currentSource);
  w.U32(24, p.currentTarget);
  w.U32(28, p.timeValue);
  w.U32(32, p.errorCount);
  w.U32(36, p.completion);
  return out;
}

std::optional<ActivityProgress> DecodeProgressReply(std::span<const uint8_t> reply) {
  if (reply.size() < kProgressSize) return std::nullopt;
  ByteView v(reply);
  ActivityProgress p;
  p.driverId = v.U32(0);
  p.totalBlocks = v.U32(8);
  p.blocksDone = v.U32(12);
  p.mismatchCount = v.U32(16);
  p.currentSource = v.U32(20);
  p.currentTarget = v.U32(24);
  p.timeValue = v.U32(28);
  p.errorCount = v.U32(32);
  p.completion = v.U32(36);
  return p;
}

Bytes EncodeActivityControl(const ActivityControl& c) {
  Bytes out(kActivityControlSize, 0);
  ByteWriter w(out);
  w.U32(0, c.stepType);
  w.U32(12, c.sourceDrive);
  w.U32(16, c.targetDrive);
  w.U8(20, c.logicalDriveId);
  return out;
}

std::optional<ActivityControl> DecodeActivityControl(std::span<const uint8_t> payload) {
  if (payload.size() < kActivityControlSize) return std::nullopt;
  ByteView v(payload);
  ActivityControl c;
  c.stepType = v.U32(0);
  c.sourceDrive = v.U32(12);
  c.targetDrive = v.U32(16);
  c.logicalDriveId = v.U8(20);
  return c;
}

}  // namespace orvik::mp133
