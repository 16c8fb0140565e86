// The daemon's settings record: 100 bytes, packed, little-endian, stored
// byte for byte in the options file and sent to clients as is.
//
//   off size field
//     0    6 reserved
//     6    4 pollInterval            s32  default 5
//    10    4 errorThreshold          s32  default 32
//    14    4 failDriveOnThreshold    s32  default 0
//    18    4 autoRebuild             s32  default 1
//    22    4 reservedWord            s32  default 0 (passed to the driver)
//    26    4 stopRebuildOnThreshold  s32  default 0
//    30    4 correctMismatches       s32  default 0
//    34    4 activityLogSize         s32  default 100 (KiB)
//    38    4 controllerSettingCopy   s32  default 50
//    42    1 smartEnabled            u8   default 1
//    43    4 smartCheckInterval      s32  default 60 (minutes)
//    47   53 reserved
//
// Reserved bytes are kept, so a record survives decode and encode unchanged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace orvik {

inline constexpr size_t kOptionsRecordSize = 100;

// The poll interval a start accepts from the file, in seconds.
inline constexpr int32_t kMinPollInterval = 1;
inline constexpr int32_t kMaxPollInterval = 98;
inline constexpr int32_t kDefaultPollInterval = 5;

// A stored poll interval as the timer, the wait and the workers use it: 0
// (or less) counts as 5, and anything else is held to what a start
// accepts, so no value a client stored can stop the polls.
inline int32_t EffectivePollInterval(int64_t storedSeconds) {
  if (storedSeconds <= 0) return kDefaultPollInterval;
  return int32_t(storedSeconds < kMaxPollInterval ? storedSeconds : kMaxPollInterval);
}
// True when the next start rejects the settings file for this value.
inline bool PollIntervalRejectedAtStart(int64_t storedSeconds) {
  return storedSeconds < kMinPollInterval || storedSeconds > kMaxPollInterval;
}
using OptionsBytes = std::array<uint8_t, kOptionsRecordSize>;

struct OptionsRecord {
  std::array<uint8_t, 6> reserved0{};
  int32_t pollInterval = 0;
  int32_t errorThreshold = 0;
  int32_t failDriveOnThreshold = 0;
  int32_t autoRebuild = 0;
  int32_t reservedWord = 0;
  int32_t stopRebuildOnThreshold = 0;
  int32_t correctMismatches = 0;
  int32_t activityLogSize = 0;
  int32_t controllerSettingCopy = 0;
  uint8_t smartEnabled = 0;
  int32_t smartCheckInterval = 0;
  std::array<uint8_t, 53> reserved47{};

  bool operator==(const OptionsRecord&) const = default;
};

OptionsBytes EncodeOptionsRecord(const OptionsRecord& record);
// Bytes past the end of `bytes` read as zero (a client may send fewer than
// 100); bytes beyond 100 are ignored.
OptionsRecord DecodeOptionsRecord(std::span<const uint8_t> bytes);

// Defaults as in the table above, every other byte zero.
void SetDefaultSettings(OptionsRecord& record);

}  // namespace orvik
