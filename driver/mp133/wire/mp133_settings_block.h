// The 1024-byte controller settings block, moved with command 126.
//
// Payload, 1032 bytes: u32 1032, u32 sub-code (0 read, 1 write), the block at
// 8. A read reply carries the block at 8; the driver echoes the two words in
// front of it.
//
// The daemon looks at three places of the block: byte 1 (kept in the settings
// record as `controllerSettingCopy`), bit 6 of byte 3 (`correctMismatches`)
// and bits 0-3 of byte 4 (cleared when a configuration is written over an
// existing one). The rest is the controller's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/bytes.h"
#include "driver/shared/wire/command_transport.h"

namespace orvik::mp133 {

inline constexpr size_t kSettingsBlockSize = 1024;
inline constexpr size_t kSettingsBlockPayloadSize = 1032;
inline constexpr size_t kSettingsCopyByte = 1;
inline constexpr size_t kSettingsMismatchByte = 3;
inline constexpr uint8_t kSettingsCorrectMismatchesBit = 0x40;
inline constexpr size_t kSettingsConfigByte = 4;
inline constexpr uint8_t kSettingsConfigBits = 0x0F;

using SettingsBlock = std::array<uint8_t, kSettingsBlockSize>;

struct SettingsBlockRequest {
  command_wire::Access access = command_wire::Access::kRead;
  SettingsBlock block{};  // zero in a read request
};

Bytes EncodeSettingsBlockRequest(const SettingsBlockRequest& request);
// nullopt for a short payload, a first word other than 1032 or a sub-code
// other than 0 and 1.
std::optional<SettingsBlockRequest> DecodeSettingsBlockRequest(std::span<const uint8_t> payload);
Bytes EncodeSettingsBlockReply(const SettingsBlock& block);
// The block at payload offset 8; nullopt for a reply shorter than 1032 bytes.
std::optional<SettingsBlock> DecodeSettingsBlockReply(std::span<const uint8_t> reply);

}  // namespace orvik::mp133
