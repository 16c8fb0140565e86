// The two composite blocks of the index-based requests. Little-endian;
// both are zeroed before they are filled.
//
// Controller block (code 1002), 47 bytes ("channel 0/1" are the
// controller's first and second channel records; a missing one gives 0):
//   0 u16 number               2 u32 channel 0 value 1   6 u32 channel 0 value 2
//   10 u32 channel 1 value 1   14 u32 channel 1 value 2  18 u32 adapter value 1
//   22 u16 adapter value 2     24 u16 version value 1    26 u16 version value 2
//   28 u32 version value 3     32 u16 adapter value 3    34 u16 PCI device id
//   36 u8 PCI bus (low byte)   37 u8 PCI device          38 u8 PCI function
//   39 8 zero bytes
//
// Logical-drive block (code 1004), 658 bytes:
//   0 u8 driver version 1 (low byte)   1 u8 driver version 2 (low byte)
//   2 u32 size (KiB)    6 u32 kind    10 u32 stripe size * 2 for RAID 0 and
//   RAID 10, else 0     14 u32 drives per span    18 u32 drive entries filled
//   22 u32 size again   26 u32 3 rebuild, 4 check, 5 initialization running,
//   else the state      30 u32 0      34 u32 number
//   38 + 155 i  drive entry i (i = 0..3) of the first four members, in member
//   order; entries not filled are zero.
// Drive entry, 155 bytes:
//   0 u8 controller * 32 + channel * 16 + device   1 u8 controller (low byte)
//   2 81 bytes second identification text, NUL-terminated
//   83 41 bytes third identification text, NUL-terminated
//   124 u32 transfer mode   128 u32 state   132 u32 size (KiB)
//   136 u8, 137 u8, 138 u8 the three driver flags
//   139 u32, 143 u32 the two values of the drive's channel (the
//   controller's first channel for channel 0, its second for channel 1,
//   else 0)   147 u32 adapter value 1   151 u32 adapter value 2
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "database/config_database.h"

namespace orvik {

inline constexpr size_t kControllerBlockSize = 47;
inline constexpr size_t kLogicalDriveBlockSize = 658;
inline constexpr size_t kDriveEntrySize = 155;
inline constexpr size_t kDriveEntriesOffset = 38;
inline constexpr size_t kMaxDriveEntries = 4;
inline constexpr size_t kDriveText2Width = 81;
inline constexpr size_t kDriveText3Width = 41;

struct ControllerBlock {
  uint16_t number = 0;
  std::array<uint32_t, 2> channel0{};
  std::array<uint32_t, 2> channel1{};
  uint32_t adapterValue1 = 0;
  uint16_t adapterValue2 = 0;
  uint16_t version1 = 0;
  uint16_t version2 = 0;
  uint32_t version3 = 0;
  uint16_t adapterValue3 = 0;
  uint16_t pciDeviceId = 0;
  uint8_t pciBus = 0;
  uint8_t pciDevice = 0;
  uint8_t pciFunction = 0;
};

struct DriveEntry {
  uint8_t address = 0;
  uint8_t controller = 0;
  std::string text2;  // cut to 80 characters
  std::string text3;  // cut to 40 characters
  uint32_t transferMode = 0;
  uint32_t state = 0;
  uint32_t size = 0;
  std::array<uint8_t, 3> flags{};
  std::array<uint32_t, 2> channelValues{};
  uint32_t adapterValue1 = 0;
  uint32_t adapterValue2 = 0;
};

struct LogicalDriveBlock {
  uint8_t driverVersion1 = 0;
  uint8_t driverVersion2 = 0;
  uint32_t size = 0;
  uint32_t kind = 0;
  uint32_t stripe = 0;
  uint32_t drivesPerSpan = 0;
  uint32_t activity = 0;
  uint32_t number = 0;
  std::vector<DriveEntry> drives;  // only the first four are written
};

std::array<uint8_t, kControllerBlockSize> EncodeControllerBlock(const ControllerBlock& b);
std::array<uint8_t, kLogicalDriveBlockSize> EncodeLogicalDriveBlock(const LogicalDriveBlock& b);

ControllerBlock MakeControllerBlock(const ControllerRecord& c);
LogicalDriveBlock MakeLogicalDriveBlock(const ConfigDatabase& db, const LogicalDriveRecord& ld);

}  // namespace orvik
