// The spare table, 2500 bytes: u8 count at 0 (0 to 16 are meant), bytes 1-3
// carry nothing, then 16 drive entries of 156 bytes from offset 4 (entry i
// at 4 + 156i; classic_drive_entry.h). It lists the hot spares (state 13)
// and the failed drives swapped out of an array (state 2), of every
// controller.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/bytes.h"
#include "driver/classic/wire/classic_config_table.h"
#include "driver/classic/wire/classic_drive_entry.h"
#include "driver/classic/wire/classic_requests.h"

namespace orvik::classic {

inline constexpr size_t kSpareEntries = 16;
inline constexpr size_t kSpareEntryOffset = 4;

struct SpareTable {
  uint8_t count = 0;
  std::array<DriveEntry, kSpareEntries> entries{};

  size_t UsableCount() const { return ClampCount(count, kSpareEntries); }
  bool operator==(const SpareTable&) const = default;
};

Bytes EncodeSpareTable(const SpareTable& table);
// nullopt for a block shorter than 2500 bytes.
std::optional<SpareTable> DecodeSpareTable(std::span<const uint8_t> block);

}  // namespace orvik::classic
