// Where the console's requests go: the daemon over TCP, or in tests the
// handler groups in the same process. One request, one answer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "client/protocol_client.h"
#include "common/bytes.h"

namespace orvik {

// The daemon's reply to one request, or why there is none.
struct Answer {
  ClientStatus transport = ClientStatus::kOk;
  int32_t status = 0;  // the reply's status when transport is kOk
  Bytes data;

  bool delivered() const { return transport == ClientStatus::kOk; }
  bool ok() const { return delivered() && status == 0; }
  // Up to the first NUL; empty without data.
  std::string Text() const;
  // The first 32-bit word of a successful reply.
  std::optional<int32_t> Word() const;
};

class RequestChannel {
 public:
  virtual ~RequestChannel() = default;
  // Sends `functionCode` with `data` as the request's data bytes (at most
  // 2048) and waits for its reply.
  virtual Answer Ask(int32_t functionCode, std::span<const uint8_t> data) = 0;
};

}  // namespace orvik
