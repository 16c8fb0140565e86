/*
 * Fills the caller's message with one of a few fixed reply shapes, each a status with a text, a
 * number or no data, and keeps no state.
 */
#include "protocol/replies.h"

namespace orvik {

void ReplyInvalidParameter(Message& reply) {
  SetTextReply(reply, kReplyFailure, kInvalidParameterText);
}

void ReplyNotReady(Message& reply) { SetTextReply(reply, kReplyFailure, kNotReadyText); }

void ReplyIrcd3Only(Message& reply) { SetTextReply(reply, kReplyFailure, kIrcd3OnlyText); }

void ReplyFailure(Message& reply) {
  // A null text means no data at all, unlike an empty text, which ReplyText sends with its NUL.
  SetTextReply(reply, kReplyFailure, static_cast<const char*>(nullptr));
}

void ReplyStatus(Message& reply, bool success) {
  SetTextReply(reply, success ? kReplySuccess : kReplyFailure, static_cast<const char*>(nullptr));
}

void ReplyText(Message& reply, std::string_view text) { SetTextReply(reply, kReplySuccess, text); }

void ReplyWord(Message& reply, uint32_t value) {
  // The cast keeps all 32 bits, so 0xFFFFFFFF travels as -1 with the same bytes.
  SetWordReply(reply, kReplySuccess, int32_t(value));
}

void ReplyByte(Message& reply, uint8_t value) { SetBinaryReply(reply, kReplySuccess, &value, 1); }

}  // namespace orvik
