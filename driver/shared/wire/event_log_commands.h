// The controller event log: status (102), counters (103), one entry (105,
// sent as 15 in the character-device form), reset (104) and clear (107).
// Reset and clear carry no payload (104 has 16 zero bytes in the
// pass-through form); their replies carry nothing.
//
// Status reply, 13 bytes: u32 controller status at 0, u32 channel 0 and
// channel 1 status at 4 and 8, u8 at 12 non-zero when there are new events.
// Counters reply, 8 bytes: u16 number of entries at 0; bytes 2-7 zero.
// Entry, 20 bytes each way: request u32 index at 0 (0 is the oldest entry);
// the reply echoes the index at 0 and carries the 16-byte entry at 4. Of an
// entry the daemon reads the signed sequence number at 0, the byte at 4 and
// bytes 6 to 9; the rest it passes on unchanged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/bytes.h"
#include "driver/types.h"

namespace orvik::command_wire {

inline constexpr size_t kEventStatusSize = 13;
inline constexpr size_t kEventInfoSize = 8;
inline constexpr size_t kEventEntryPayloadSize = 20;
inline constexpr size_t kEventEntrySize = 16;

struct EventLogStatus {
  uint32_t controllerStatus = 0;
  std::array<uint32_t, 2> channelStatus{};
  uint8_t newEvents = 0;
  bool operator==(const EventLogStatus&) const = default;
};

Bytes EncodeEventLogStatus(const EventLogStatus& s);
std::optional<EventLogStatus> DecodeEventLogStatus(std::span<const uint8_t> reply);

using EventLogInfo = orvik::EventLogInfo;

Bytes EncodeEventLogInfo(const EventLogInfo& info);
std::optional<EventLogInfo> DecodeEventLogInfo(std::span<const uint8_t> reply);

using EventEntry = orvik::EventEntry;
static_assert(kEventEntrySize == kControllerEventSize);

Bytes EncodeEventEntryRequest(uint32_t index);
std::optional<uint32_t> DecodeEventEntryRequest(std::span<const uint8_t> payload);
Bytes EncodeEventEntryReply(uint32_t index, const EventEntry& entry);
// nullopt for a reply shorter than 20 bytes.
std::optional<EventEntry> DecodeEventEntryReply(std::span<const uint8_t> reply);

}  // namespace orvik::command_wire
