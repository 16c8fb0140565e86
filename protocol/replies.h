// The failure answers every handler gives, and the small reply shapes most
// requests share. All go through the server's reply builders.
#pragma once

#include <cstdint>
#include <string_view>

#include "server/message_frame.h"
#include "server/reply_builders.h"

namespace orvik {

inline constexpr const char* kInvalidParameterText = "Invalid Parameter from client!";
inline constexpr const char* kNotReadyText = "Function not yet ready!";
inline constexpr const char* kIrcd3OnlyText = "Supported in IRCD 3 or higher";

// Status 1 with "Invalid Parameter from client!".
void ReplyInvalidParameter(Message& reply);
// Status 1 with "Function not yet ready!".
void ReplyNotReady(Message& reply);
// Status 1 with "Supported in IRCD 3 or higher".
void ReplyIrcd3Only(Message& reply);
// Status 1 without data.
void ReplyFailure(Message& reply);
// Status 0 or 1 without data.
void ReplyStatus(Message& reply, bool success);
// Status 0 with a text and its NUL.
void ReplyText(Message& reply, std::string_view text);
// Status 0 with one little-endian 32-bit value.
void ReplyWord(Message& reply, uint32_t value);
// Status 0 with one byte.
void ReplyByte(Message& reply, uint8_t value);

}  // namespace orvik
