// One drive entry, 156 bytes, the same in the configuration table's slots
// and in the spare table:
//   0   u8 address: channel in the high 4 bits, device in the low 4; 0xFF empty
//   1   u8 controller number
//   2   81 bytes first text (model)     83  41 bytes second text (serial)
//   124 12 bytes third text (firmware)  136 u32 transfer-mode code
//   140 u32 drive state                 144 u32 size in 512-byte sectors
//   148 u8 present flag                 149, 150 u8 two more flags
// Texts are NUL-terminated within their field. Bytes 151-155 carry nothing.
// The drive counts as present when byte 148 is nonzero or bytes 149 and 150
// both are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/bytes.h"

namespace orvik::classic {

inline constexpr size_t kDriveEntrySize = 156;
inline constexpr uint8_t kEmptyAddress = 0xFF;
inline constexpr size_t kModelWidth = 81;
inline constexpr size_t kSerialWidth = 41;
inline constexpr size_t kFirmwareWidth = 12;

struct DriveEntry {
  uint8_t address = kEmptyAddress;
  uint8_t controller = 0;
  std::string model;
  std::string serial;
  std::string firmware;
  uint32_t transferMode = 0;
  uint32_t state = 0;
  uint32_t sizeSectors = 0;
  uint8_t presentFlag = 0;
  uint8_t presentFlagA = 0;
  uint8_t presentFlagB = 0;

  bool Empty() const { return address == kEmptyAddress; }
  bool Present() const { return presentFlag != 0 || (presentFlagA != 0 && presentFlagB != 0); }
  uint8_t Channel() const { return uint8_t(address >> 4); }
  uint8_t Device() const { return uint8_t(address & 0x0F); }
  bool operator==(const DriveEntry&) const = default;
};

// The address of position code P (0 channel 0 master .. 3 channel 1 slave).
constexpr uint8_t AddressOfPosition(int position) {
  return uint8_t((position / 2) << 4 | (position & 1));
}
// The position code of an address, or nullopt for one no position has.
std::optional<int> PositionOfAddress(uint8_t address);

// Writes the entry at `offset` of `out`; reads one from `offset` of `in`.
void PutDriveEntry(ByteWriter& out, size_t offset, const DriveEntry& e);
DriveEntry GetDriveEntry(const ByteView& in, size_t offset);

}  // namespace orvik::classic
