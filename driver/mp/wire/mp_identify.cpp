#include "driver/mp/wire/mp_identify.h"

#include "driver/shared/wire/driver_identify.h"

namespace orvik::mp {

Bytes EncodeIdentifyReply(uint16_t generation) {
  Bytes out = command_wire::EncodeIdentifyReply();
  ByteWriter(out).U16(kIdentifyGenerationOffset, generation);
  return out;
}

std::optional<uint16_t> DecodeIdentifyGeneration(std::span<const uint8_t> reply) {
  if (reply.size() < command_wire::kIdentifyReplySize) return std::nullopt;
  return ByteView(reply).U16(kIdentifyGenerationOffset);
}

}  // namespace orvik::mp
