// The adapter list, 212 bytes: i32 adapter count at 0 (0 to 4 are meant),
// then 4 entries of 52 bytes from offset 4 (entry k at 4 + 52k):
//   4  u32 channel 0 value 1    8  u32 channel 0 value 2
//   12 u32 channel 1 value 1    16 u32 channel 1 value 2
//   20 u32 adapter value 1      24 u16 adapter value 2
//   28 u16 adapter value 7      30 u16 adapter value 8
//   32 u32 adapter value 9      36 u16 adapter value 3
//   38 u16 PCI device id        40 u8 PCI bus   41 u8 PCI device   42 u8 PCI function
// Entry bytes 0-3, 26-27 and 43-51 carry nothing; the encoder writes them as
// zero. The controller type is byte 41 of the first entry (byte 45 of the
// list); an adapter's controller number is its entry's index.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/bytes.h"
#include "driver/classic/wire/classic_requests.h"

namespace orvik::classic {

inline constexpr size_t kAdapterEntrySize = 52;
inline constexpr size_t kMaxAdapters = 4;
inline constexpr size_t kControllerTypeOffset = 4 + 41;

struct AdapterEntry {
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
  int32_t count = 0;  // as the driver reports it
  std::array<AdapterEntry, kMaxAdapters> entries{};

  // The entries to use: the count, clamped to 0..4.
  size_t UsableCount() const {
    return count < 0 ? 0 : size_t(count) < kMaxAdapters ? size_t(count) : kMaxAdapters;
  }
  // Byte 41 of the first entry, whatever the count.
  uint8_t ControllerType() const { return entries[0].pciDevice; }
  bool operator==(const AdapterList&) const = default;
};

Bytes EncodeAdapterList(const AdapterList& list);
// nullopt for a block shorter than 212 bytes.
std::optional<AdapterList> DecodeAdapterList(std::span<const uint8_t> block);

}  // namespace orvik::classic
