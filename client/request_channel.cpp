/*
 * Reads an answer's bytes as bounded text, whatever the status, or as a word after success only.
 */
#include "client/request_channel.h"

#include <cstring>

namespace orvik {

std::string Answer::Text() const {
  if (data.empty()) return {};
  const char* s = reinterpret_cast<const char*>(data.data());
  // strnlen stops at data.size(), so text without a NUL stays in bounds.
  return std::string(s, strnlen(s, data.size()));
}

std::optional<int32_t> Answer::Word() const {
  if (!ok() || data.size() < 4) return std::nullopt;
  return int32_t(LoadU32(data.data()));
}

}  // namespace orvik
