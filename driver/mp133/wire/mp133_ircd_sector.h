// The 512-byte IRCD configuration sector, and its transfer with command 125.
//
// Sector:
//   0   7 bytes signature ("$_IDE$" and NUL as the configuration writer puts it);
//       byte 6 is also the header checksum (bytes 0-15 sum to 0 modulo 256)
//   7   u8 ASCII digit IRCD major version     8 u8 ASCII digit minor version
//   9   u8 number of logical-drive entries
//   16 + 48i  logical-drive entry i (i 0..7; entries 8 and up would overlap
//             the drive table and are never read)
//   406 + 8p  drive-table record of position p (p 0..3); its first byte is 0
//             (used by a logical drive), 13 (hot spare) or 0xFF (not configured)
// Logical-drive entry, 48 bytes:
//   0 u16 stripe value (stripe size = 4 times it)   2 u8 RAID code (0 striping, 1 mirroring)
//   3 u8 state (4: entry not in use)                4 u8 drives per span
//   5 u8 number of spans                            16 + 16j span entry j (j 0, 1)
// Span entry, 16 bytes: 0 u32 one drive's share in 512-byte sectors, 6 u32
// start of the logical drive on the span, 12-15 drive codes in span order.
// Drive codes are position codes, positions 2 and 3 written as 16 and 17.
//
// Every byte no field names is kept: Decode stores the sector in `raw` and
// Encode starts from `raw`, so read-modify-write leaves the rest as read.
//
// Command 125 payload, 516 bytes: u16 516, u16 sub-code (0 read, 1 write),
// the sector at 4. A read reply carries the sector at 4; the driver echoes the
// two words in front of it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/bytes.h"
#include "driver/shared/wire/command_transport.h"

namespace orvik::mp133 {

inline constexpr size_t kIrcdSectorSize = 512;
inline constexpr size_t kIrcdMaxEntries = 8;
inline constexpr size_t kIrcdEntryOffset = 16;
inline constexpr size_t kIrcdEntrySize = 48;
inline constexpr size_t kIrcdDriveTableOffset = 406;
inline constexpr size_t kIrcdDriveRecordSize = 8;
inline constexpr size_t kIrcdChecksumOffset = 6;
inline constexpr uint8_t kIrcdEntryUnused = 4;
inline constexpr uint8_t kIrcdDriveInUse = 0;
inline constexpr uint8_t kIrcdDriveHotSpare = 13;
inline constexpr uint8_t kIrcdDriveNotConfigured = 0xFF;
inline constexpr uint8_t kIrcdNoDrive = 0xFF;

using SectorBytes = std::array<uint8_t, kIrcdSectorSize>;

struct IrcdSpan {
  uint32_t driveSectors = 0;  // span 0: the entry's share at entry offset 16
  uint32_t start = 0;
  std::array<uint8_t, 4> driveCodes{kIrcdNoDrive, kIrcdNoDrive, kIrcdNoDrive, kIrcdNoDrive};
  bool operator==(const IrcdSpan&) const = default;
};

struct IrcdEntry {
  uint16_t stripeValue = 0;
  uint8_t raidCode = 0;
  uint8_t state = kIrcdEntryUnused;
  uint8_t drivesPerSpan = 0;
  uint8_t spanCount = 0;
  std::array<IrcdSpan, 2> spans{};

  bool InUse() const { return state != kIrcdEntryUnused; }
  bool operator==(const IrcdEntry&) const = default;
};

struct IrcdSector {
  SectorBytes raw{};
  std::array<uint8_t, 7> signature{};
  uint8_t majorDigit = 0;  // ASCII
  uint8_t minorDigit = 0;  // ASCII
  uint8_t entryCount = 0;  // as stored; only kIrcdMaxEntries entries exist
  std::array<IrcdEntry, kIrcdMaxEntries> entries{};
  std::array<uint8_t, 4> driveUse{kIrcdDriveNotConfigured, kIrcdDriveNotConfigured,
                                  kIrcdDriveNotConfigured, kIrcdDriveNotConfigured};

  size_t UsableEntryCount() const {
    return entryCount < kIrcdMaxEntries ? entryCount : kIrcdMaxEntries;
  }
  int MajorVersion() const { return int(majorDigit) - '0'; }
  int MinorVersion() const { return int(minorDigit) - '0'; }
};

// nullopt for fewer than 512 bytes.
std::optional<IrcdSector> DecodeIrcdSector(std::span<const uint8_t> bytes);
SectorBytes EncodeIrcdSector(const IrcdSector& sector);

// The byte 6 value that makes bytes 0-15 sum to 0 modulo 256, byte 6 counted as 0.
uint8_t IrcdHeaderChecksum(std::span<const uint8_t, kIrcdSectorSize> sector);

// 16 and 17 mean positions 2 and 3; other codes are positions already.
uint8_t SectorCodeToPosition(uint8_t code);
// Positions 2 and 3 become 16 and 17; everything else (0xFF too) is unchanged.
uint8_t PositionToSectorCode(uint8_t position);

inline constexpr size_t kConfigSectorPayloadSize = 516;

struct ConfigSectorRequest {
  command_wire::Access access = command_wire::Access::kRead;
  SectorBytes sector{};  // zero in a read request
};

Bytes EncodeConfigSectorRequest(const ConfigSectorRequest& request);
// nullopt for a short payload, a first word other than 516 or a sub-code
// other than 0 and 1.
std::optional<ConfigSectorRequest> DecodeConfigSectorRequest(std::span<const uint8_t> payload);
Bytes EncodeConfigSectorReply(const SectorBytes& sector);
// The sector at payload offset 4; nullopt for a reply shorter than 516 bytes.
std::optional<SectorBytes> DecodeConfigSectorReply(std::span<const uint8_t> reply);

}  // namespace orvik::mp133
