// MpDriveRecord, 154 bytes: one drive as the MP driver describes it in a
// logical drive's member slot (command 2) and in the hot-spare and
// unassigned lists (commands 19 and 20).
//   0   u32 position code
//   4   81-byte model text       85  41-byte serial text
//   126 11-byte firmware text    (NUL-terminated; the encoder keeps a NUL)
//   137 u32 driver value: the transfer-mode code
//   141 u32 state (PhysicalDriveRecord state codes)
//   145 u32 size in 512-byte sectors
//   149 u8 present flag          150, 151 two bytes the daemon keeps
//   152 u8 SMART supported       153 u8 SMART enabled
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/bytes.h"

namespace orvik::mp {

inline constexpr size_t kDriveRecordSize = 154;

struct DriveRecord {
  uint32_t positionCode = 0;
  std::string model;     // at most 80 bytes travel
  std::string serial;    // at most 40
  std::string firmware;  // at most 10
  uint32_t transferMode = 0;
  uint32_t state = 0;
  uint32_t sectors = 0;
  uint8_t present = 0;
  uint8_t kept1 = 0;
  uint8_t kept2 = 0;
  uint8_t smartSupported = 0;
  uint8_t smartEnabled = 0;

  bool operator==(const DriveRecord&) const = default;
};

// Writes the 154 bytes at the start of `out` (false when it is shorter).
bool EncodeDriveRecord(const DriveRecord& r, std::span<uint8_t> out);
// nullopt when `in` is shorter than 154 bytes.
std::optional<DriveRecord> DecodeDriveRecord(std::span<const uint8_t> in);

}  // namespace orvik::mp
