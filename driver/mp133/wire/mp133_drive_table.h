// Drive table (command 15), 617 bytes: u8 count at 0, then 4 entries of 154
// bytes from offset 1 (entry i at 1 + 154i describes the drive at position i):
//   0   u32 position code (0, 1 channel 0; 2, 3 channel 1; even master, odd slave)
//   4   81 bytes model text        85  41 bytes serial text
//   126 11 bytes firmware text     137 u32 transfer mode code
//   141 u32 drive state            145 u32 capacity in 512-byte sectors
//   149 u8 presence flag 1         150 u8 presence flag 2     151 u8 third flag
// Texts are NUL-terminated within their field. Bytes 152-153 carry nothing
// and are written as zero.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/bytes.h"

namespace orvik::mp133 {

inline constexpr size_t kDriveTableSize = 617;
inline constexpr size_t kDriveEntrySize = 154;
inline constexpr size_t kDriveTableEntries = 4;
inline constexpr size_t kModelWidth = 81;
inline constexpr size_t kSerialWidth = 41;
inline constexpr size_t kFirmwareWidth = 11;

struct DriveEntry {
  uint32_t positionCode = 0;
  std::string model;     // the record's second text
  std::string serial;    // the record's third text
  std::string firmware;  // the record's first text
  uint32_t transferMode = 0;
  uint32_t state = 0;
  uint32_t capacitySectors = 0;
  uint8_t presence1 = 0;
  uint8_t presence2 = 0;
  uint8_t flag3 = 0;

  bool Present() const { return presence1 != 0 && presence2 != 0; }
  bool operator==(const DriveEntry&) const = default;
};

struct DriveTable {
  uint8_t count = 0;  // as reported; entries past kDriveTableEntries do not exist
  std::array<DriveEntry, kDriveTableEntries> entries{};

  size_t UsableCount() const { return count < kDriveTableEntries ? count : kDriveTableEntries; }
  bool operator==(const DriveTable&) const = default;
};

// Texts longer than their field less one byte are cut, so a NUL always ends them.
Bytes EncodeDriveTable(const DriveTable& table);
// nullopt for a reply shorter than 617 bytes.
std::optional<DriveTable> DecodeDriveTable(std::span<const uint8_t> reply);

// Channel (0, 1) and device (0 master, 1 slave) of a position code; 0xFF for
// a code outside 0 to 3.
uint8_t PositionChannel(uint32_t positionCode);
uint8_t PositionDevice(uint32_t positionCode);

}  // namespace orvik::mp133
