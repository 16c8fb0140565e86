#include "server/reply_builders.h"

#include <cstring>

namespace orvik {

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
  CopyData(reply.data.data(), static_cast<const uint8_t*>(bytes), count);
  reply.sharedData = nullptr;
  reply.header.status = status;
  reply.header.dataLength = uint32_t(count);
}

}  // namespace orvik
