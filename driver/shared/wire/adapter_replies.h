// Adapter list (command 18) and adapter status (command 14) replies.
//
// Adapter list, 160 bytes: u32 count at 0, then 4 entries of 39 bytes from
// offset 4 (entry k at 4 + 39k):
//   0 u16 controller number    2 u32 channel 0 value 1   6 u32 channel 0 value 2
//   10 u32 channel 1 value 1   14 u32 channel 1 value 2  18 u32 adapter value 1
//   22 u16 adapter value 2     24 u16 adapter value 7    26 u16 adapter value 8
//   28 u32 adapter value 9     32 u16 adapter value 3    34 u16 PCI device id
//   36 u8 PCI bus              37 u8 PCI device          38 u8 PCI function
// Byte 41 of the reply (the first adapter's PCI device number) is the
// controller type.
//
// Adapter status, 118 bytes:
//   2 + 4i  u32 state of the logical drive with driver id i (i 0..7)
//   34 + 4p u32 state of the drive at position p (p 0..3)
//   50 + 4p u32 non-zero: new error-log entries for the drive at p
//   66 + 4i u32 running activity of logical drive i (low byte: activity code)
//   98      u8  presence bits (bit p: a drive is at position p)
//   99      u32 flags (0x10: the bad-block logs changed)
// Bytes 0-1 and 103-117 carry nothing; the encoder writes them as zero.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/bytes.h"

namespace orvik::command_wire {

inline constexpr size_t kAdapterListSize = 160;
inline constexpr size_t kAdapterEntrySize = 39;
inline constexpr size_t kMaxAdapters = 4;
inline constexpr size_t kControllerTypeOffset = 41;

struct AdapterEntry {
  uint16_t number = 0;
  // channelValues[c][0] and [1]: channel c's first and second value.
  std::array<std::array<uint32_t, 2>, 2> channelValues{};
  uint32_t adapterValue1 = 0;
  uint16_t adapterValue2 = 0;
  uint16_t adapterValue7 = 0;
  uint16_t adapterValue8 = 0;
  uint32_t adapterValue9 = 0;
  uint16_t adapterValue3 = 0;
  uint16_t pciDeviceId = 0;
  uint8_t pciBus = 0;       // adapter value 4
  uint8_t pciDevice = 0;    // adapter value 5
  uint8_t pciFunction = 0;  // adapter value 6

  bool operator==(const AdapterEntry&) const = default;
};

struct AdapterList {
  uint32_t count = 0;  // as the driver reports it; may exceed kMaxAdapters
  std::array<AdapterEntry, kMaxAdapters> entries{};

  // The entries to use: the count, at most kMaxAdapters.
  size_t UsableCount() const { return count < kMaxAdapters ? count : kMaxAdapters; }
  // The controller type: byte 41 of the reply, whatever the count.
  uint8_t ControllerType() const { return entries[0].pciDevice; }
  bool operator==(const AdapterList&) const = default;
};

Bytes EncodeAdapterList(const AdapterList& list);
// nullopt for a reply shorter than 160 bytes.
std::optional<AdapterList> DecodeAdapterList(std::span<const uint8_t> reply);

inline constexpr size_t kAdapterStatusSize = 118;
inline constexpr size_t kMaxLogicalDrives = 8;
inline constexpr size_t kDrivesPerController = 4;
inline constexpr uint32_t kStatusFlagBadBlockLogsChanged = 0x10;

struct AdapterStatus {
  std::array<uint32_t, kMaxLogicalDrives> logicalDriveStates{};
  std::array<uint32_t, kDrivesPerController> driveStates{};
  std::array<uint32_t, kDrivesPerController> newErrorLogEntries{};
  std::array<uint32_t, kMaxLogicalDrives> activities{};
  uint8_t presenceBits = 0;
  uint32_t flags = 0;

  uint8_t ActivityCode(size_t driverId) const { return uint8_t(activities[driverId] & 0xFF); }
  bool DrivePresent(size_t position) const { return (presenceBits >> position) & 1; }
  bool operator==(const AdapterStatus&) const = default;
};

Bytes EncodeAdapterStatus(const AdapterStatus& status);
// nullopt for a reply shorter than 118 bytes.
std::optional<AdapterStatus> DecodeAdapterStatus(std::span<const uint8_t> reply);

}  // namespace orvik::command_wire
