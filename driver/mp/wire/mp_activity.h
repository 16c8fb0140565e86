// Background-operation commands of the MP driver.
//
// Activity control (command 8), 20 bytes each way. Request: u32 operation
// at 0 (a step type: 0 rebuild, 1 consistency check, 2 rebuild of an optimal
// logical drive, 3 stop), u32 source drive address at 12, u32 target drive
// address at 16 (controller x 4 + position code). Reply: two u32 at 4 and 8
// that the daemon does not use.
//
// Activity status (command 9), 32 bytes each way. Request: u32 driver id at
// 0. Reply, MpActivityProgress: u32 total blocks T at 8, blocks done D at
// 12, error count at 16, source address at 20, target address at 24,
// elapsed seconds E at 28.
//
// Activity result (command 10), 48 bytes each way. Request: u32 driver id
// at 0. Reply, MpActivityResult: u32 mismatch count at 16, error count at
// 32, result at 36 (the completion codes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/bytes.h"
#include "driver/shared/wire/activity_codes.h"

namespace orvik::mp {

inline constexpr size_t kActivityControlSize = 20;
inline constexpr size_t kActivityStatusSize = 32;
inline constexpr size_t kActivityResultSize = 48;

struct ActivityControl {
  uint32_t operation = 0;
  uint32_t replyValue1 = 0;  // offset 4, reply only
  uint32_t replyValue2 = 0;  // offset 8, reply only
  uint32_t source = 0;
  uint32_t target = 0;
  bool operator==(const ActivityControl&) const = default;
};

Bytes EncodeActivityControl(const ActivityControl& c);
std::optional<ActivityControl> DecodeActivityControl(std::span<const uint8_t> payload);

struct ActivityProgress {
  uint32_t totalBlocks = 0;
  uint32_t blocksDone = 0;
  uint32_t errorCount = 0;
  uint32_t source = 0;
  uint32_t target = 0;
  uint32_t elapsedSeconds = 0;
  bool operator==(const ActivityProgress&) const = default;
};

struct ActivityResult {
  uint32_t mismatchCount = 0;
  uint32_t errorCount = 0;
  uint32_t result = 0;
  bool operator==(const ActivityResult&) const = default;
};

// The requests of 9 and 10: the driver id at 0 of a 32- or 48-byte payload.
Bytes EncodeActivityStatusRequest(uint32_t driverId);
Bytes EncodeActivityResultRequest(uint32_t driverId);
// nullopt for a payload shorter than 4 bytes.
std::optional<uint32_t> DecodeDriverIdRequest(std::span<const uint8_t> payload);

Bytes EncodeActivityProgress(const ActivityProgress& p);
std::optional<ActivityProgress> DecodeActivityProgress(std::span<const uint8_t> reply);
Bytes EncodeActivityResult(const ActivityResult& r);
std::optional<ActivityResult> DecodeActivityResult(std::span<const uint8_t> reply);

}  // namespace orvik::mp
