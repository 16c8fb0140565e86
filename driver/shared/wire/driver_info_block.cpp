#include "driver/shared/wire/driver_info_block.h"

namespace orvik::command_wire {

Bytes EncodeDriverVersion(const DriverVersion& v) {
  Bytes out(kDriverVersionSize, 0);
  ByteWriter w(out);
  w.U16(0, v.first);
  w.U16(2, v.second);
  w.U32(4, v.third);
  return out;
}

std::optional<DriverVersion> DecodeDriverVersion(std::span<const uint8_t> reply) {
  if (reply.size() < kDriverVersionSize) return std::nullopt;
  ByteView r(reply);
  // The values bind by position to first, second and third, so the order here must follow the
  // struct's declaration order.
  return DriverVersion{r.U16(0), r.U16(2), r.U32(4)};
}

Bytes EncodeDriverInfo(const DriverInfo& info) {
  Bytes out(kDriverInfoSize, 0);
  ByteWriter w(out);
  w.U16(0, info.versionHigh);
  w.U16(2, info.versionLow);
  w.U32(4, info.features);
  return out;
}

std::optional<DriverInfo> DecodeDriverInfo(std::span<const uint8_t> reply) {
  if (reply.size() < kDriverInfoSize) return std::nullopt;
  ByteView r(reply);
  return DriverInfo{r.U16(0), r.U16(2), r.U32(4)};
}

Bytes EncodeControllerFeatures(const ControllerFeatureReply& f) {
  Bytes out(kFeatureReplySize, 0);
  ByteWriter w(out);
  w.U32(0, f.featureBits);
  w.U16(4, f.featureValue);
  return out;
}

std::optional<ControllerFeatureReply> DecodeControllerFeatures(std::span<const uint8_t> reply) {
  // All 36 bytes are required although the fields end at byte 6.
  if (reply.size() < kFeatureReplySize) return std::nullopt;
  ByteView r(reply);
  return ControllerFeatureReply{r.U32(0), r.U16(4)};
}

}  // namespace orvik::command_wire
