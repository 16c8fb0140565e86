// The small fixed binary replies about one logical drive or controller.
// Little-endian, like every field of the protocol.
//
// Logical-drive status (code 114), 8 bytes:
//   0 u32  bits 0-7 state, bits 8-15 running operation (3 rebuild, 4
//          consistency check, 5 initialization, 0 none), bits 16-31 progress
//          in percent (0 when nothing runs)
//   4 i32  seconds remaining (-1: no estimate)
// Last operation result (code 155), 12 bytes: the three result words.
// Controller version (code 214), 8 bytes: u16 at 0, u16 at 2, u32 at 4.
// Logical-drive activity (code 1005), 12 bytes: u32 state, u32 rebuild
//   running, u32 check running.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/bytes.h"
#include "database/config_database.h"

namespace orvik {

inline constexpr size_t kLogicalDriveStatusSize = 8;
inline constexpr size_t kLastResultSize = 12;
inline constexpr size_t kControllerVersionSize = 8;
inline constexpr size_t kLogicalDriveActivitySize = 12;

enum class RunningOperation : uint8_t {
  kNone = 0,
  kRebuild = 3,
  kCheck = 4,
  kInitialization = 5,
};

struct LogicalDriveStatus {
  uint32_t state = 0;
  RunningOperation operation = RunningOperation::kNone;
  uint32_t progress = 0;
  int32_t secondsRemaining = -1;
};

std::array<uint8_t, kLogicalDriveStatusSize> EncodeLogicalDriveStatus(const LogicalDriveStatus& s);
// The same written at `out` (kLogicalDriveStatusSize bytes), for a reply
// built in place.
inline void EncodeLogicalDriveStatus(const LogicalDriveStatus& s, uint8_t* out) {
  uint32_t word = s.state & 0xFF;
  if (s.operation != RunningOperation::kNone)
    word |= uint32_t(s.operation) << 8 | (s.progress & 0xFFFF) << 16;
  StoreU32(out, word);
  StoreU32(out + 4, uint32_t(s.secondsRemaining));
}
// The client's side of the same layout; none for fewer than 8 bytes. An
// operation byte outside the known values is kept as it came.
std::optional<LogicalDriveStatus> DecodeLogicalDriveStatus(std::span<const uint8_t> in);
std::array<uint8_t, kLastResultSize> EncodeLastResult(const std::array<uint32_t, 3>& words);
std::array<uint8_t, kControllerVersionSize> EncodeControllerVersion(const ControllerRecord& c);
std::array<uint8_t, kLogicalDriveActivitySize> EncodeLogicalDriveActivity(
    const LogicalDriveRecord& ld);

}  // namespace orvik
