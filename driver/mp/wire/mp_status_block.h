// MpStatusBlock, the reply of command 41 (64 bytes), four arrays of four
// u32 each:
//   0  + 4i logical-drive state of driver id i (0 optimal, 1 critical,
//           2 degraded, 3 offline)
//   16 + 4p state of the drive at position p (15: no drive there)
//   32 + 4p error-log flag of the drive at p (non-zero: new entries)
//   48 + 4i running activity of driver id i (0 none, 1 or 3 rebuild,
//           2 consistency check)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/bytes.h"

namespace orvik::mp {

inline constexpr size_t kStatusBlockSize = 64;
inline constexpr size_t kStatusEntries = 4;

struct StatusBlock {
  std::array<uint32_t, kStatusEntries> logicalDriveStates{};
  std::array<uint32_t, kStatusEntries> driveStates{};
  std::array<uint32_t, kStatusEntries> errorLogFlags{};
  std::array<uint32_t, kStatusEntries> activities{};
  bool operator==(const StatusBlock&) const = default;
};

Bytes EncodeStatusBlock(const StatusBlock& s);
// nullopt for a reply shorter than 64 bytes.
std::optional<StatusBlock> DecodeStatusBlock(std::span<const uint8_t> reply);

}  // namespace orvik::mp
