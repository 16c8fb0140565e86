// How every reply is filled. Handlers touch a reply only through these
// builders; CompleteReply adds the fields taken from the request just before
// the reply is sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "server/message_frame.h"

namespace orvik {

enum ReplyStatus : int32_t {
  kReplySuccess = 0,
  kReplyFailure = 1,
};

// A fresh reply: zeroed header, status 0, no data.
inline void ResetReply(Message& reply) {
  reply.header = MessageHeader{};
  reply.sharedData = nullptr;
}

// With a text, the data is the text and its terminating NUL; nullptr gives
// no data. A text that does not fit (length + 1 > 2048) is not copied: the
// reply gets status 1 and no data, whatever status was asked for.
void SetTextReply(Message& reply, ReplyStatus status, const char* text);
void SetTextReply(Message& reply, ReplyStatus status, std::string_view text);

// Copies count bytes; more than 2048 are not copied: status 1, no data.
void SetBinaryReply(Message& reply, ReplyStatus status, const void* bytes, size_t count);
inline void SetBinaryReply(Message& reply, ReplyStatus status, std::span<const uint8_t> bytes) {
  SetBinaryReply(reply, status, bytes.data(), bytes.size());
}
// The reply's data already written at reply.data, `count` bytes of it.
inline void SetWrittenReply(Message& reply, ReplyStatus status, size_t count) {
  reply.sharedData = nullptr;
  reply.header.status = status;
  reply.header.dataLength = uint32_t(count < kMaxDataSize ? count : kMaxDataSize);
}

// The reply's data kept elsewhere, `count` bytes (at most 2048) that stay
// valid until the next request is served: the server copies them once,
// into its output.
inline void SetSharedReply(Message& reply, ReplyStatus status, const uint8_t* data, size_t count) {
  reply.sharedData = data;
  reply.header.status = status;
  reply.header.dataLength = uint32_t(count);
}

// A 32-bit value, little-endian, as most binary replies carry.
inline void SetWordReply(Message& reply, ReplyStatus status, int32_t value) {
  StoreU32(reply.data.data(), uint32_t(value));
  reply.sharedData = nullptr;
  reply.header.status = status;
  reply.header.dataLength = 4;
}

// The header fields of a reply that come from its request: destination =
// request source, source = -1, client id zero, packet number and function
// code echoed, reserved 0.
inline MessageHeader CompletedReplyHeader(const MessageHeader& request,
                                          const MessageHeader& reply) {
  MessageHeader h;
  h.destination = request.source;
  h.source = -1;
  h.packetNumber = request.packetNumber;
  h.functionCode = request.functionCode;
  h.dataLength = reply.dataLength;
  h.status = reply.status;
  return h;
}
inline void CompleteReply(const Message& request, Message& reply) {
  reply.header = CompletedReplyHeader(request.header, reply.header);
}

}  // namespace orvik
