// Per-drive health commands: error log (4, `IOC_GET_ERROR_LOG`), bad-block
// (SBBM) log (58) and SMART (22).
//
// Error log, 515 bytes each way. Request: u32 drive position code at 0.
// Reply: the driver echoes the position code at 0 and puts the 512-byte log
// at 4. The reply is one byte too short for the whole log: log byte 511 does
// not travel and reads as zero. Nothing lies there: the media error count is
// the u16 at log offset 11, and the 13-byte media error entries at
// 17 + 13c (c 0..37) end at byte 510.
//
// Bad-block log, 2068 bytes each way. Request: u32 position code at 0.
// Reply: the driver echoes the position code at 0; u16 entry count at 26;
// u32 sector numbers from 36 (entry i at 36 + 4i), at most 508. A larger
// count is read as 508.
//
// SMART, 520 bytes each way. Request: u32 drive number at 0, u32 ATA SMART
// feature at 4 (0xDA return status, 0xD8 enable, 0xD9 disable). The answer
// is the reply header's result word (7: a threshold is exceeded, 8: no
// error); the driver echoes the request as the reply payload.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/bytes.h"

namespace orvik::command_wire {

inline constexpr size_t kErrorLogPayloadSize = 515;
inline constexpr size_t kErrorLogSize = 512;
inline constexpr size_t kMediaErrorCountOffset = 11;
inline constexpr size_t kMediaErrorEntryOffset = 17;
inline constexpr size_t kMediaErrorEntrySize = 13;
inline constexpr size_t kMaxMediaErrorEntries = 38;

using ErrorLog = std::array<uint8_t, kErrorLogSize>;

inline uint16_t MediaErrorCount(const ErrorLog& log) {
  return LoadU16(log.data() + kMediaErrorCountOffset);
}
inline void SetMediaErrorCount(ErrorLog& log, uint16_t count) {
  StoreU16(log.data() + kMediaErrorCountOffset, count);
}

Bytes EncodeErrorLogRequest(uint32_t positionCode);
std::optional<uint32_t> DecodeErrorLogRequest(std::span<const uint8_t> payload);
Bytes EncodeErrorLogReply(uint32_t positionCode, const ErrorLog& log);
// nullopt for a reply shorter than 515 bytes.
std::optional<ErrorLog> DecodeErrorLogReply(std::span<const uint8_t> reply);

inline constexpr size_t kBadBlockPayloadSize = 2068;
inline constexpr size_t kMaxBadBlocks = 508;

Bytes EncodeBadBlockLogRequest(uint32_t positionCode);
std::optional<uint32_t> DecodeBadBlockLogRequest(std::span<const uint8_t> payload);
// Sectors past kMaxBadBlocks are left out.
Bytes EncodeBadBlockLogReply(uint32_t positionCode, std::span<const uint32_t> sectors);
// The sector numbers in reply order; nullopt for a reply shorter than 2068 bytes.
std::optional<std::vector<uint32_t>> DecodeBadBlockLogReply(std::span<const uint8_t> reply);

inline constexpr size_t kSmartPayloadSize = 520;
inline constexpr uint32_t kSmartReturnStatus = 0xDA;
inline constexpr uint32_t kSmartEnableOperations = 0xD8;
inline constexpr uint32_t kSmartDisableOperations = 0xD9;
inline constexpr uint32_t kSmartThresholdExceeded = 7;
inline constexpr uint32_t kSmartNoError = 8;

struct SmartRequest {
  uint32_t driveNumber = 0;
  uint32_t feature = 0;
  bool operator==(const SmartRequest&) const = default;
};

// Used as request and, echoed, as reply payload.
Bytes EncodeSmartRequest(const SmartRequest& r);
std::optional<SmartRequest> DecodeSmartRequest(std::span<const uint8_t> payload);

}  // namespace orvik::command_wire
