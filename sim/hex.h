// Hexadecimal text for byte strings (event-log entries, dumps).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.h"

namespace orvik::sim {

std::string ToHex(const uint8_t* data, size_t size);
inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }
// Upper or lower case digits, no separators; nullopt for an odd length or a
// character that is no hexadecimal digit.
std::optional<Bytes> FromHex(std::string_view text);

}  // namespace orvik::sim
