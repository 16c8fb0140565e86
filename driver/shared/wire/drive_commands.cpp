#include "driver/shared/wire/drive_commands.h"

namespace orvik::command_wire {
namespace {

Bytes WordPayload(size_t size, uint32_t value) {
  Bytes out(size, 0);
  ByteWriter(out).U32(0, value);
  return out;
}

std::optional<uint32_t> FirstWord(std::span<const uint8_t> payload, size_t size) {
  if (payload.size() < size) return std::nullopt;
  return ByteView(payload).U32(0);
}

}  // namespace

Bytes EncodeDrivePositionCommand(uint32_t positionCode) {
  return WordPayload(kDrivePositionCommandSize, positionCode);
}

std::optional<uint32_t> DecodeDrivePositionCommand(std::span<const uint8_t> payload) {
  return FirstWord(payload, kDrivePositionCommandSize);
}

Bytes EncodeRestoreDriveCommand(uint32_t positionCode) {
  return WordPayload(kRestoreDriveCommandSize, positionCode);
}

std::optional<uint32_t> DecodeRestoreDriveCommand(std::span<const uint8_t> payload) {
  // The length test has to stand first: short-circuiting keeps the read at 4 off a shorter
  // payload.
  if (payload.size() < kRestoreDriveCommandSize || ByteView(payload).U32(4) != 0)
    return std::nullopt;
  return ByteView(payload).U32(0);
}

Bytes EncodeDriveValueCommand(uint32_t value) { return WordPayload(kDriveValueCommandSize, value); }

std::optional<uint32_t> DecodeDriveValueCommand(std::span<const uint8_t> payload) {
  return FirstWord(payload, kDriveValueCommandSize);
}

}  // namespace orvik::command_wire
