// The small identity replies of the driver and controller.
//
// Driver version (command 21), 8 bytes: u16 at 0, u16 at 2, u32 at 4 (shown
// as "%02d.%02d", with a letter from the third value when it is non-zero).
// Driver information block (command 101), 8 bytes, `DriverInfo`: u16 at 0 and
// u16 at 2 (a version, shown as "%d.%d"), u32 feature bits at 4 (bit 0: the
// controller keeps an event log).
// Controller features (command 57), 36 bytes: u32 feature word at 0 (bit 3:
// bad-block logs supported), u16 at 4 passed to clients; bytes 6-35 carry
// nothing and are written as zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/bytes.h"
#include "driver/types.h"

namespace orvik::command_wire {

inline constexpr size_t kDriverVersionSize = 8;
inline constexpr size_t kDriverInfoSize = 8;
inline constexpr size_t kFeatureReplySize = 36;
inline constexpr uint32_t kDriverInfoEventLogBit = orvik::DriverInfo::kEventLogFeature;
inline constexpr uint32_t kFeatureBadBlockLogs = 0x08;

struct DriverVersion {
  uint16_t first = 0;
  uint16_t second = 0;
  uint32_t third = 0;
  bool operator==(const DriverVersion&) const = default;
};

Bytes EncodeDriverVersion(const DriverVersion& v);
std::optional<DriverVersion> DecodeDriverVersion(std::span<const uint8_t> reply);

using DriverInfo = orvik::DriverInfo;

Bytes EncodeDriverInfo(const DriverInfo& info);
std::optional<DriverInfo> DecodeDriverInfo(std::span<const uint8_t> reply);

struct ControllerFeatureReply {
  uint32_t featureBits = 0;
  uint16_t featureValue = 0;  // what clients see as the controller features

  bool BadBlockLogsSupported() const { return (featureBits & kFeatureBadBlockLogs) != 0; }
  bool operator==(const ControllerFeatureReply&) const = default;
};

Bytes EncodeControllerFeatures(const ControllerFeatureReply& f);
std::optional<ControllerFeatureReply> DecodeControllerFeatures(std::span<const uint8_t> reply);

}  // namespace orvik::command_wire
