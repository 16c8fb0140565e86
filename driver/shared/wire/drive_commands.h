// Single drive commands and their payloads (no reply payload):
//   42 fail drive, 44, 45, 46 make hot spare: u32 drive position code (4 bytes)
//   55 restore drive: u32 position code, u32 0 (8 bytes)
//   115 timed start, 116 timed end, 121: u32 value (the client's drive id) at
//   0 of a 37-byte payload
// The raw command 127 carries the client's bytes unchanged; the driver's
// reply payload replaces them in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/bytes.h"

namespace orvik::command_wire {

inline constexpr size_t kDrivePositionCommandSize = 4;
inline constexpr size_t kRestoreDriveCommandSize = 8;
inline constexpr size_t kDriveValueCommandSize = 37;

Bytes EncodeDrivePositionCommand(uint32_t positionCode);
std::optional<uint32_t> DecodeDrivePositionCommand(std::span<const uint8_t> payload);

Bytes EncodeRestoreDriveCommand(uint32_t positionCode);
// nullopt for a short payload or a second word other than 0.
std::optional<uint32_t> DecodeRestoreDriveCommand(std::span<const uint8_t> payload);

Bytes EncodeDriveValueCommand(uint32_t value);
std::optional<uint32_t> DecodeDriveValueCommand(std::span<const uint8_t> payload);

}  // namespace orvik::command_wire
