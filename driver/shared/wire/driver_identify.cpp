#include "driver/shared/wire/driver_identify.h"

namespace orvik::command_wire {

Bytes EncodeIdentifyReply(std::string_view text) {
  Bytes out(kIdentifyReplySize, 0);
  ByteWriter(out).Text(0, kIdentifyReplySize - 1, text);
  return out;
}

bool IsIdentifyAnswer(std::span<const uint8_t> reply) {
  size_t n = kIdentifyAnswer.size();
  // Equality is refused too, because reply[n] is read below: the 7-character answer needs at least
  // 8 bytes.
  if (reply.size() <= n) return false;
  return std::string_view(reinterpret_cast<const char*>(reply.data()), n) == kIdentifyAnswer &&
         reply[n] == 0;
}

Bytes EncodeVersionTextReply(std::string_view text) {
  Bytes out(kVersionTextReplySize, 0);
  ByteWriter(out).Text(0, kVersionTextReplySize - 1, text);
  return out;
}

std::optional<std::string> DecodeVersionText(std::span<const uint8_t> reply) {
  if (reply.size() < kVersionTextReplySize) return std::nullopt;
  return ByteView(reply).Text(0, kVersionTextReplySize);
}

std::optional<int> DecodeGeneration(std::span<const uint8_t> reply) {
  if (reply.size() < 2) return std::nullopt;
  // '3' gives 3, while a zero byte gives -48.
  return int(reply[1]) - '0';
}

}  // namespace orvik::command_wire
