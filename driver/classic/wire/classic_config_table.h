// The configuration table, 40388 bytes, one for all controllers:
//   0 u8 number of logical-drive entries (0 to 16 are meant)
//   1 IRCD major version as an ASCII digit    2 the minor version's digit
//   3 carries nothing
//   4 + 2524k  logical-drive entry k (k 0..15)
// Logical-drive entry, 2524 bytes:
//   0  u32 kind (1 RAID 0, 2 RAID 1, 3 RAID 10)    4-7 carry nothing
//   8  u32 stripe size in sectors                  12 u32 driver value
//   16 i32 drive slots used (0 to 16 are meant)    20 u32 size in sectors
//   24 i32 logical-drive id (unique across controllers)
//   28 + 156s  drive entry of slot s (s 0..15; classic_drive_entry.h)
// A slot's controller byte names the drive's adapter, which need not be the
// same for every slot of one logical drive.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/bytes.h"
#include "driver/classic/wire/classic_drive_entry.h"
#include "driver/classic/wire/classic_requests.h"

namespace orvik::classic {

inline constexpr size_t kLogicalDriveEntries = 16;
inline constexpr size_t kDriveSlots = 16;
inline constexpr size_t kLogicalDriveEntryOffset = 4;
inline constexpr size_t kLogicalDriveEntrySize = 2524;
inline constexpr size_t kSlotOffset = 28;

// Clamps a count the driver reports to 0..limit.
constexpr size_t ClampCount(int64_t count, size_t limit) {
  return count < 0 ? 0 : size_t(count) < limit ? size_t(count) : limit;
}

struct LogicalDriveEntry {
  uint32_t kind = 0;
  uint32_t stripeSectors = 0;
  uint32_t driverValue = 0;
  int32_t slotCount = 0;
  uint32_t sizeSectors = 0;
  int32_t id = 0;
  std::array<DriveEntry, kDriveSlots> slots{};

  size_t UsableSlotCount() const { return ClampCount(slotCount, kDriveSlots); }
  bool operator==(const LogicalDriveEntry&) const = default;
};

struct ConfigTable {
  uint8_t entryCount = 0;
  uint8_t ircdMajorDigit = '0';
  uint8_t ircdMinorDigit = '0';
  std::array<LogicalDriveEntry, kLogicalDriveEntries> entries{};

  size_t UsableEntryCount() const { return ClampCount(entryCount, kLogicalDriveEntries); }
  bool operator==(const ConfigTable&) const = default;
};

Bytes EncodeConfigTable(const ConfigTable& table);
// nullopt for a block shorter than 40388 bytes.
std::optional<ConfigTable> DecodeConfigTable(std::span<const uint8_t> block);
// Only what the counts make usable (the header, the first UsableEntryCount
// entries and their first UsableSlotCount slots), into `out`; the rest of
// `out` is left as it is. false for a block shorter than 40388 bytes.
bool DecodeUsedConfigTable(std::span<const uint8_t> block, ConfigTable& out);

}  // namespace orvik::classic
