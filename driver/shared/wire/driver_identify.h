// Identification (command 1) and version text (command 2) of the MP and
// MP133 drivers, the first two commands the daemon sends to a candidate device.
//
// Identify reply, 10 bytes: the NUL-terminated text "OKTRAID".
// Version text reply, 2579 bytes: NUL-terminated text whose byte 1 is an
// ASCII digit giving the driver generation (3 for MP133, 2 for MP), for
// example "v3.1 Quorbyte". The rest of the text is the driver's own.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/bytes.h"

namespace orvik::command_wire {

inline constexpr size_t kIdentifyReplySize = 10;
inline constexpr size_t kVersionTextReplySize = 2579;
inline constexpr std::string_view kIdentifyAnswer = "OKTRAID";

// The text in a 10-byte reply, cut to 9 bytes so that a NUL always follows.
Bytes EncodeIdentifyReply(std::string_view text = kIdentifyAnswer);
// True only for exactly "OKTRAID" followed by a NUL inside the reply.
bool IsIdentifyAnswer(std::span<const uint8_t> reply);

// The text in a 2579-byte reply, cut to 2578 bytes.
Bytes EncodeVersionTextReply(std::string_view text);
// The reply's text up to its first NUL; nullopt for a short reply.
std::optional<std::string> DecodeVersionText(std::span<const uint8_t> reply);
// Byte 1 minus '0' (any value; the caller checks it); nullopt when the reply
// has fewer than 2 bytes.
std::optional<int> DecodeGeneration(std::span<const uint8_t> reply);

}  // namespace orvik::command_wire
