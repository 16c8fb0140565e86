#include "driver/shared/wire/drive_logs.h"

#include <algorithm>

namespace orvik::command_wire {
namespace {

constexpr size_t kErrorLogAt = 4;
constexpr size_t kBadBlockCountAt = 26;
constexpr size_t kBadBlockSectorsAt = 36;

Bytes PositionRequest(size_t size, uint32_t positionCode) {
  Bytes out(size, 0);
  ByteWriter(out).U32(0, positionCode);
  return out;
}

std::optional<uint32_t> FirstWord(std::span<const uint8_t> payload, size_t size) {
  if (payload.size() < size) return std::nullopt;
  return ByteView(payload).U32(0);
}

}  // namespace

Bytes EncodeErrorLogRequest(uint32_t positionCode) {
  return PositionRequest(kErrorLogPayloadSize, positionCode);
}

std::optional<uint32_t> DecodeErrorLogRequest(std::span<const uint8_t> payload) {
  return FirstWord(payload, kErrorLogPayloadSize);
}

Bytes EncodeErrorLogReply(uint32_t positionCode, const ErrorLog& log) {
  Bytes out = PositionRequest(kErrorLogPayloadSize, positionCode);
  // Copies 515 - 4 = 511 bytes, one less than the log holds; copying all 512 would write past the
  // end of the buffer.
  std::copy_n(log.begin(), kErrorLogPayloadSize - kErrorLogAt, out.begin() + kErrorLogAt);
  return out;
}

std::optional<ErrorLog> DecodeErrorLogReply(std::span<const uint8_t> reply) {
  if (reply.size() < kErrorLogPayloadSize) return std::nullopt;
  ErrorLog log{};
  // A 515-byte reply yields 511 bytes, and log byte 511 keeps the zero from the initializer. A
  // longer reply is capped at 512 so the copy can't overrun the array. The length check above also
  // keeps the subtraction from wrapping.
  size_t n = std::min(reply.size() - kErrorLogAt, kErrorLogSize);
  std::copy_n(reply.begin() + kErrorLogAt, n, log.begin());
  return log;
}

Bytes EncodeBadBlockLogRequest(uint32_t positionCode) {
  return PositionRequest(kBadBlockPayloadSize, positionCode);
}

std::optional<uint32_t> DecodeBadBlockLogRequest(std::span<const uint8_t> payload) {
  return FirstWord(payload, kBadBlockPayloadSize);
}

Bytes EncodeBadBlockLogReply(uint32_t positionCode, std::span<const uint32_t> sectors) {
  Bytes out = PositionRequest(kBadBlockPayloadSize, positionCode);
  ByteWriter w(out);
  size_t n = std::min(sectors.size(), kMaxBadBlocks);
  // The count written is the capped one, so it agrees with the entries stored below and fits 16
  // bits.
  w.U16(kBadBlockCountAt, uint16_t(n));
  for (size_t i = 0; i < n; ++i) w.U32(kBadBlockSectorsAt + 4 * i, sectors[i]);
  return out;
}

std::optional<std::vector<uint32_t>> DecodeBadBlockLogReply(std::span<const uint8_t> reply) {
  if (reply.size() < kBadBlockPayloadSize) return std::nullopt;
  ByteView v(reply);
  // The count comes from the reply, so it is capped before it sizes the vector and drives the
  // reads. Entry 507 starts at 36 + 4 * 507 = 2064 and ends at 2068, exactly the checked length.
  size_t n = std::min<size_t>(v.U16(kBadBlockCountAt), kMaxBadBlocks);
  std::vector<uint32_t> sectors(n);
  for (size_t i = 0; i < n; ++i) sectors[i] = v.U32(kBadBlockSectorsAt + 4 * i);
  return sectors;
}

Bytes EncodeSmartRequest(const SmartRequest& r) {
  Bytes out(kSmartPayloadSize, 0);
  ByteWriter w(out);
  w.U32(0, r.driveNumber);
  w.U32(4, r.feature);
  return out;
}

std::optional<SmartRequest> DecodeSmartRequest(std::span<const uint8_t> payload) {
  if (payload.size() < kSmartPayloadSize) return std::nullopt;
  ByteView v(payload);
  return SmartRequest{v.U32(0), v.U32(4)};
}

}  // namespace orvik::command_wire
