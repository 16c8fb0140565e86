// The hot-spare list (command 19) and the unassigned-drive list (command
// 20), 620 bytes each: u32 count at 0 (the driver's; at most 4 are read),
// then 4 MpDriveRecord of 154 bytes from offset 4 (record k at 4 + 154k).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/bytes.h"
#include "driver/mp/wire/mp_drive_record.h"

namespace orvik::mp {

inline constexpr size_t kDriveListSize = 620;
inline constexpr size_t kDriveListRecordsOffset = 4;
inline constexpr size_t kMaxListedDrives = 4;

struct DriveList {
  uint32_t count = 0;  // as the driver reports it
  std::array<DriveRecord, kMaxListedDrives> records{};

  size_t UsableCount() const { return count < kMaxListedDrives ? count : kMaxListedDrives; }
  bool operator==(const DriveList&) const = default;
};

Bytes EncodeDriveList(const DriveList& list);
// nullopt for a reply shorter than 620 bytes.
std::optional<DriveList> DecodeDriveList(std::span<const uint8_t> reply);

}  // namespace orvik::mp
