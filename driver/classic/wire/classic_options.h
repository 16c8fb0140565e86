// The settings block of `LD_SET_OPTIONS`, 28 bytes: seven signed 32-bit
// words, taken from the settings record in this order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "common/bytes.h"
#include "driver/classic/wire/classic_requests.h"

namespace orvik::classic {

struct DriverOptions {
  int32_t pollInterval = 0;            // 0
  int32_t errorThreshold = 0;          // 4
  int32_t failDriveOnThreshold = 0;    // 8
  int32_t autoRebuild = 0;             // 12
  int32_t reservedWord = 0;            // 16
  int32_t stopRebuildOnThreshold = 0;  // 20
  int32_t correctMismatches = 0;       // 24
  bool operator==(const DriverOptions&) const = default;
};

Bytes EncodeDriverOptions(const DriverOptions& o);
// nullopt for a block shorter than 28 bytes.
std::optional<DriverOptions> DecodeDriverOptions(std::span<const uint8_t> block);

}  // namespace orvik::classic
