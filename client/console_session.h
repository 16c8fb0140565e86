// Typed requests over a channel. The first transport failure sticks: later
// requests are not sent and answer with the same failure, so a reader that
// makes many requests checks failure() once at the end.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>

#include "client/request_channel.h"

namespace orvik {

class ConsoleSession {
 public:
  explicit ConsoleSession(RequestChannel& channel) : channel_(channel) {}

  // Parameter words go little-endian at the start of the data.
  Answer Ask(int32_t functionCode, std::initializer_list<int32_t> words = {});
  Answer AskData(int32_t functionCode, std::span<const uint8_t> data);

  // The text of a successful reply, else empty.
  std::string Text(int32_t functionCode, std::initializer_list<int32_t> words = {});
  // The first word of a successful reply with at least 4 bytes, else none.
  std::optional<int32_t> Word(int32_t functionCode, std::initializer_list<int32_t> words = {});

  // Registry change query: true when the configuration changed since the
  // last query (or registration); none when the daemon did not answer so.
  std::optional<bool> ConfigurationChanged();

  ClientStatus failure() const { return failure_; }

 private:
  RequestChannel& channel_;
  ClientStatus failure_ = ClientStatus::kOk;
};

}  // namespace orvik
