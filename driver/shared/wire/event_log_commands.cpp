#include "driver/shared/wire/event_log_commands.h"

namespace orvik::command_wire {

Bytes EncodeEventLogStatus(const EventLogStatus& s) {
  Bytes out(kEventStatusSize, 0);
  ByteWriter w(out);
  w.U32(0, s.controllerStatus);
  w.U32(4, s.channelStatus[0]);
  w.U32(8, s.channelStatus[1]);
  w.U8(12, s.newEvents);
  return out;
}

std::optional<EventLogStatus> DecodeEventLogStatus(std::span<const uint8_t> reply) {
  if (reply.size() < kEventStatusSize) return std::nullopt;
  ByteView v(reply);
  return EventLogStatus{v.U32(0), {v.U32(4), v.U32(8)}, v.U8(12)};
}

Bytes EncodeEventLogInfo(const EventLogInfo& info) {
  Bytes out(kEventInfoSize, 0);
  ByteWriter(out).U16(0, info.entryCount);
  return out;
}

std::optional<EventLogInfo> DecodeEventLogInfo(std::span<const uint8_t> reply) {
  if (reply.size() < kEventInfoSize) return std::nullopt;
  return EventLogInfo{ByteView(reply).U16(0)};
}

Bytes EncodeEventEntryRequest(uint32_t index) {
  Bytes out(kEventEntryPayloadSize, 0);
  ByteWriter(out).U32(0, index);
  return out;
}

std::optional<uint32_t> DecodeEventEntryRequest(std::span<const uint8_t> payload) {
  if (payload.size() < kEventEntryPayloadSize) return std::nullopt;
  return ByteView(payload).U32(0);
}

Bytes EncodeEventEntryReply(uint32_t index, const EventEntry& entry) {
  Bytes out = EncodeEventEntryRequest(index);
  ByteWriter(out).Copy(4, entry.data(), entry.size());
  return out;
}

std::optional<EventEntry> DecodeEventEntryReply(std::span<const uint8_t> reply) {
  if (reply.size() < kEventEntryPayloadSize) return std::nullopt;
  EventEntry e;
  ByteView(reply).CopyTo(4, e.data(), e.size());
  return e;
}

}  // namespace orvik::command_wire
