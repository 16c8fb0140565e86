// The `IOC_SEND_ACTIVITY` block, 28 bytes, sent and answered in place:
//   0  i32 logical-drive id     4  i32 sub-command (below)
//   8  i32 status code          12 i32 progress in per cent (0 to 100)
//   16 i32 rebuild error count  20 i32 consistency-check error count
//   24 carries nothing
// Only the status query fills 8-23. Its status code is the logical drive's
// state (0, 1, 2, or 15 offline) while nothing runs, 3 while a rebuild runs
// and 4 while a consistency check runs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "common/bytes.h"
#include "driver/classic/wire/classic_requests.h"

namespace orvik::classic {

inline constexpr int32_t kStartRebuild = 0;
inline constexpr int32_t kStopRebuild = 1;
inline constexpr int32_t kStartCheck = 2;
inline constexpr int32_t kStopCheck = 3;
inline constexpr int32_t kQueryStatus = 4;

inline constexpr int32_t kStatusRebuilding = 3;
inline constexpr int32_t kStatusChecking = 4;
inline constexpr int32_t kStatusOffline = 15;

struct ActivityBlock {
  int32_t logicalDriveId = 0;
  int32_t subCommand = 0;
  int32_t status = 0;
  int32_t progress = 0;
  int32_t rebuildErrors = 0;
  int32_t checkErrors = 0;
  bool operator==(const ActivityBlock&) const = default;
};

Bytes EncodeActivityBlock(const ActivityBlock& b);
// nullopt for a block shorter than 28 bytes.
std::optional<ActivityBlock> DecodeActivityBlock(std::span<const uint8_t> block);

}  // namespace orvik::classic
