/*
 * Converts the MP driver's background-operation payloads to structs and back, for requests as well
 * as replies. The encoders write into a zeroed buffer of the command's fixed size, so bytes
 * without a field go out as 0. The decoders check the length first, then read the same offsets.
 * Nothing is shared between calls, but an offset changed on one side must be changed on the other.
 */
#include "driver/mp/wire/mp_activity.h"

namespace orvik::mp {
namespace {

Bytes DriverIdRequest(uint32_t driverId, size_t size) {
  Bytes out(size, 0);
  ByteWriter(out).U32(0, driverId);
  return out;
}

}  // namespace

Bytes EncodeActivityControl(const ActivityControl& c) {
  Bytes out(kActivityControlSize, 0);
  ByteWriter w(out);
  w.U32(0, c.operation);
  w.U32(4, c.replyValue1);
  w.U32(8, c.replyValue2);
  w.U32(12, c.source);
  w.U32(16, c.target);
  return out;
}

std::optional<ActivityControl> DecodeActivityControl(std::span<const uint8_t> payload) {
  if (payload.size() < kActivityControlSize) return std::nullopt;
  ByteView v(payload);
  // Filled by position, so the order of the reads must follow the order of the struct's members.
  return ActivityControl{v.U32(0), v.U32(4), v.U32(8), v.U32(12), v.U32(16)};
}

Bytes EncodeActivityStatusRequest(uint32_t driverId) {
  return DriverIdRequest(driverId, kActivityStatusSize);
}

Bytes EncodeActivityResultRequest(uint32_t driverId) {
  return DriverIdRequest(driverId, kActivityResultSize);
}

std::optional<uint32_t> DecodeDriverIdRequest(std::span<const uint8_t> payload) {
  // Only the id is needed, so requests of 32 and of 48 bytes both pass.
  if (payload.size() < 4) return std::nullopt;
  return ByteView(payload).U32(0);
}

Bytes EncodeActivityProgress(const ActivityProgress& p) {
  Bytes out(kActivityStatusSize, 0);
  ByteWriter w(out);
  w.U32(8, p.totalBlocks);
  w.U32(12, p.blocksDone);
  w.U32(16, p.errorCount);
  w.U32(20, p.source);
  w.U32(24, p.target);
  w.U32(28, p.elapsedSeconds);
  return out;
}

std::optional<ActivityProgress> DecodeActivityProgress(std::span<const uint8_t> reply) {
  // Longer replies are accepted and the extra bytes ignored.
  if (reply.size() < kActivityStatusSize) return std::nullopt;
  ByteView v(reply);
  return ActivityProgress{v.U32(8), v.U32(12), v.U32(16), v.U32(20), v.U32(24), v.U32(28)};
}

Bytes EncodeActivityResult(const ActivityResult& r) {
  Bytes out(kActivityResultSize, 0);
  ByteWriter w(out);
  w.U32(16, r.mismatchCount);
  w.U32(32, r.errorCount);
  w.U32(36, r.result);
  return out;
}

std::optional<ActivityResult> DecodeActivityResult(std::span<const uint8_t> reply) {
  if (reply.size() < kActivityResultSize) return std::nullopt;
  ByteView v(reply);
  return ActivityResult{v.U32(16), v.U32(32), v.U32(36)};
}

}  // namespace orvik::mp
