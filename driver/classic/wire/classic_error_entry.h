// The error entry, 36 bytes: u8 type at 0 (1 = a drive with new errors),
// i32 logical-drive id at 4, i32 member index (the drive's slot) at 8; the
// rest carries nothing. The request answers a positive value while it
// delivers an entry and 0 when none is left.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "common/bytes.h"
#include "driver/classic/wire/classic_requests.h"

namespace orvik::classic {

inline constexpr uint8_t kErrorEntryNewErrors = 1;

struct ErrorEntry {
  uint8_t type = 0;
  int32_t logicalDriveId = 0;
  int32_t memberIndex = 0;
  bool operator==(const ErrorEntry&) const = default;
};

Bytes EncodeErrorEntry(const ErrorEntry& e);
// nullopt for a block shorter than 36 bytes.
std::optional<ErrorEntry> DecodeErrorEntry(std::span<const uint8_t> block);

}  // namespace orvik::classic
