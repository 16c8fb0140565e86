// Background-operation commands: progress (10) and activity control (11).
//
// Progress request, 48 bytes: u32 driver id of the logical drive at 0.
// Progress reply, 48 bytes:
//   8 u32 total blocks of the step     12 u32 blocks done
//   16 u32 mismatch count              20 u32 current source drive
//   24 u32 current target drive        28 u32 time value for the estimate
//   32 u32 error count                 36 u32 completion (1: last step succeeded)
// The driver echoes the driver id at 0; bytes 4-7 and 40-47 are zero.
//
// Activity control, 39 bytes in both directions: u32 step type at 0, zero
// bytes 4-11, u32 source drive at 12, u32 target drive at 16, u8 logical
// drive id at 20 (0xFF: not bound to a logical drive), zero to the end. The
// driver echoes the request as its reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/bytes.h"
#include "driver/shared/wire/activity_codes.h"

namespace orvik::mp133 {

inline constexpr uint8_t kNoLogicalDrive = 0xFF;

inline constexpr size_t kProgressSize = 48;
inline constexpr size_t kActivityControlSize = 39;

struct ActivityProgress {
  uint32_t driverId = 0;
  uint32_t totalBlocks = 0;
  uint32_t blocksDone = 0;
  uint32_t mismatchCount = 0;
  uint32_t currentSource = 0;
  uint32_t currentTarget = 0;
  uint32_t timeValue = 0;
  uint32_t errorCount = 0;
  uint32_t completion = 0;
  bool operator==(const ActivityProgress&) const = default;
};

Bytes EncodeProgressRequest(uint32_t driverId);
std::optional<uint32_t> DecodeProgressRequest(std::span<const uint8_t> payload);
Bytes EncodeProgressReply(const ActivityProgress& p);
// nullopt for a reply shorter than 48 bytes.
std::optional<ActivityProgress> DecodeProgressReply(std::span<const uint8_t> reply);

struct ActivityControl {
  uint32_t stepType = 0;
  uint32_t sourceDrive = 0;  // position codes
  uint32_t targetDrive = 0;
  uint8_t logicalDriveId = kNoLogicalDrive;
  bool operator==(const ActivityControl&) const = default;
};

Bytes EncodeActivityControl(const ActivityControl& c);
// nullopt for a payload shorter than 39 bytes.
std::optional<ActivityControl> DecodeActivityControl(std::span<const uint8_t> payload);

}  // namespace orvik::mp133
