// MpConfiguration, the reply of command 2 (2579 bytes):
//   0   u8 number of logical drives (the driver's count; at most 4 are read)
//   1   IRCD major version, an ASCII digit (the generation digit, '2')
//   2   IRCD minor version, an ASCII digit
//   3   4 MpLogicalDriveEntry of 644 bytes (entry i at 3 + 644i)
// MpLogicalDriveEntry:
//   0  u32 kind (1 RAID 0, 2 RAID 1, 3 RAID 10, 4 span)
//   8  u32 stripe size in sectors     12 u32 driver value (first driver value)
//   16 u32 number of member slots     20 u32 size in sectors
//   24 u32 number (also the driver id)
//   28 4 member slots, MpDriveRecord of 154 bytes each (slot l at 28 + 154l)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/bytes.h"
#include "driver/mp/wire/mp_drive_record.h"

namespace orvik::mp {

inline constexpr size_t kLogicalDriveEntrySize = 644;
inline constexpr size_t kMaxLogicalDrives = 4;
inline constexpr size_t kMaxMemberSlots = 4;

struct LogicalDriveEntry {
  uint32_t kind = 0;
  uint32_t stripeSectors = 0;
  uint32_t driverValue = 0;
  uint32_t slotCount = 0;  // as the driver reports it
  uint32_t sectors = 0;
  uint32_t number = 0;
  std::array<DriveRecord, kMaxMemberSlots> slots{};

  size_t UsableSlotCount() const {
    return slotCount < kMaxMemberSlots ? slotCount : kMaxMemberSlots;
  }
  bool operator==(const LogicalDriveEntry&) const = default;
};

struct Configuration {
  uint8_t count = 0;  // as the driver reports it
  uint8_t majorDigit = '2';
  uint8_t minorDigit = '0';
  std::array<LogicalDriveEntry, kMaxLogicalDrives> entries{};

  size_t UsableCount() const { return count < kMaxLogicalDrives ? count : kMaxLogicalDrives; }
  bool operator==(const Configuration&) const = default;
};

Bytes EncodeConfiguration(const Configuration& c);
// nullopt for a reply shorter than 2579 bytes.
std::optional<Configuration> DecodeConfiguration(std::span<const uint8_t> reply);

}  // namespace orvik::mp
