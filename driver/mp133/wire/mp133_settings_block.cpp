#include "driver/mp133/wire/mp133_settings_block.h"

#include <algorithm>

namespace orvik::mp133 {

Bytes EncodeSettingsBlockRequest(const SettingsBlockRequest& r) {
  Bytes out(kSettingsBlockPayloadSize, 0);
  ByteWriter w(out);
  w.U32(0, kSettingsBlockPayloadSize);
  w.U32(4, r.access == command_wire::Access::kWrite ? 1 : 0);
  if (r.access == command_wire::Access::kWrite) w.Copy(8, r.block.data(), r.block.size());
  return out;
}

std::optional<SettingsBlockRequest> DecodeSettingsBlockRequest(std::span<const uint8_t> payload) {
  if (payload.size() < kSettingsBlockPayloadSize) return std::nullopt;
  ByteView v(payload);
  if (v.U32(0) != kSettingsBlockPayloadSize) return std::nullopt;
  uint32_t sub = v.U32(4);
  if (sub > 1) return std::nullopt;
  SettingsBlockRequest r;
  r.access = sub == 1 ? command_wire::Access::kWrite : command_wire::Access::kRead;
  v.CopyTo(8, r.block.data(), r.block.size());
  return r;
}

Bytes EncodeSettingsBlockReply(const SettingsBlock& block) {
  Bytes out(kSettingsBlockPayloadSize, 0);
  ByteWriter w(out);
  w.U32(0, kSettingsBlockPayloadSize);
  w.Copy(8, block.data(), block.size());
  return out;
}

std::optional<SettingsBlock> DecodeSettingsBlockReply(std::span<const uint8_t> reply) {
  if (reply.size() < kSettingsBlockPayloadSize) return std::nullopt;
  SettingsBlock b;
  // The size check above is what bounds this copy, since 8 + 1024 = 1032. The two leading words
  // are not examined in a reply.
  std::copy_n(reply.begin() + 8, kSettingsBlockSize, b.begin());
  return b;
}

}  // namespace orvik::mp133
