#include "server/reply_builders.h"

#include <cstring>

namespace orvik {

void ResetReply(Message& reply) {
  reply.header = MessageHeader{};
  reply.sharedData = nullptr;
}

static void SetTooLarge(Message& reply) {
  reply.sharedData = nullptr;
  reply.header.status = kReplyFailure;
  reply.header.dataLength = 0;
}

void SetTextReply(Message& reply, ReplyStatus status, const char* text) {
  if (text == nullptr) {
    reply.sharedData = nullptr;
    reply.header.status = status;
    reply.header.dataLength = 0;
    return;
  }
  SetTextReply(reply, status, std::string_view(text));
}

void SetTextReply(Message& reply, ReplyStatus status, std::string_view text) {
  if (text.size() + 1 > kMaxDataSize) return SetTooLarge(reply);
  std::memmove(reply.data.data(), text.data(), text.size());
  reply.data[text.size()] = 0;
  reply.sharedData = nullptr;
  reply.header.status = status;
  reply.header.dataLength = uint32_t(text.size() + 1);
}

void SetBinaryReply(Message& reply, ReplyStatus status, const void* bytes, size_t count) {
  if (count > kMaxDataSize) return SetTooLarge(reply);
  if (count > 0) std::memmove(reply.data.data(), bytes, count);
  reply.sharedData = nullptr;
  reply.header.status = status;
  reply.header.dataLength = uint32_t(count);
}

void SetWordReply(Message& reply, ReplyStatus status, int32_t value) {
  uint8_t b[4];
  StoreU32(b, uint32_t(value));
  SetBinaryReply(reply, status, b, sizeof b);
}

void CompleteReply(const Message& request, Message& reply) {
  reply.header.destination = request.header.source;
  reply.header.source = -1;
  reply.header.clientId.fill(0);
  reply.header.packetNumber = request.header.packetNumber;
  reply.header.functionCode = request.header.functionCode;
  reply.header.reserved = 0;
}

}  // namespace orvik
