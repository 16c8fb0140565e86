// The options payload of command 3 (`AR_SET_OPTIONS`), 32 bytes: eight
// signed 32-bit words, taken from the settings record in this order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/bytes.h"

namespace orvik::command_wire {

inline constexpr size_t kDriverOptionsSize = 32;

struct DriverOptions {
  int32_t pollInterval = 0;            // 0
  int32_t errorThreshold = 0;          // 4
  int32_t failDriveOnThreshold = 0;    // 8
  int32_t autoRebuild = 0;             // 12; the daemon always sends 0 here
  int32_t reservedWord = 0;            // 16
  int32_t stopRebuildOnThreshold = 0;  // 20
  int32_t correctMismatches = 0;       // 24
  int32_t controllerSettingCopy = 0;   // 28
  bool operator==(const DriverOptions&) const = default;
};

Bytes EncodeDriverOptions(const DriverOptions& o);
// nullopt for a payload shorter than 32 bytes.
std::optional<DriverOptions> DecodeDriverOptions(std::span<const uint8_t> payload);

}  // namespace orvik::command_wire
